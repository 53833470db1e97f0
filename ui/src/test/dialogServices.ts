// The dialogs' collaborators for suites that mount the root over the fake
// native side: its bridge, the given account and settings, Linux shortcuts.
import type { AppServices } from '../app/App';
import type { SettingsDialogServices } from '../views/SettingsDialog';
import { hotkeyOptions } from '../settings/hotkeys';
import { resolveMicrophonePreference } from '../settings/userSettings';
import type { FakeNative } from './fakeNative';

export function dialogServices(
  native: FakeNative,
  auth: SettingsDialogServices['auth'],
  useUserSettings: SettingsDialogServices['useUserSettings'],
): Pick<AppServices, 'loginDialog' | 'settingsDialog' | 'openUrl'> {
  return {
    loginDialog: { listen: native.listen.bind(native), startLogin: async () => {} },
    settingsDialog: {
      invoke: (cmd, args) => native.invoke(cmd, args),
      auth,
      applyHotkey: async (id) => ({ label: id, registered: true }),
      useUserSettings,
      resolveMicrophonePreference,
      hotkeyOptions: hotkeyOptions('linux'),
      pasteKeys: 'Ctrl+V',
      prefersLight: () => false,
    },
    openUrl: async () => {},
  };
}
