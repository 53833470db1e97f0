// The one subscription through which views read the controller's state.
import { useSyncExternalStore } from 'react';
import type { DictationController, DictationState } from './controller';

export function useDictationState(controller: DictationController): DictationState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}
