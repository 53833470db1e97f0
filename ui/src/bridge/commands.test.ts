import { describe, expect, it } from 'vitest';
import vocabulary from '../../../tests/fixtures/bridge/commands.json';
import records from '../../../tests/fixtures/bridge/records.json';
import {
  COMMAND_NAMES,
  NATIVE_EVENT_NAMES,
  invokeCommand,
  type AudioDeviceInfo,
  type AuthState,
  type AuthStorageErrorPayload,
  type AutomaticPastePreparation,
  type DeepLinkPayload,
  type InjectionCapabilities,
  type Monitor,
  type PlatformWarningPayload,
  type Position,
  type ShortcutEvent,
  type Size,
  type Style,
  type StyleChangedPayload,
  type User,
} from './commands';
import type { Bridge } from './index';

// The fixture's samples are what the native structs serialise to. These
// checks run in the type checker: a sample that lacks a key of the page's
// type, has one the type does not know, or holds another kind of value
// fails to compile.
type Widen<T> = T extends string
  ? string
  : T extends readonly (infer U)[]
    ? Widen<U>[]
    : T extends object
      ? { [K in keyof T]: Widen<T[K]> }
      : T;
type SameKeys<A, B> = [keyof A] extends [keyof B] ? ([keyof B] extends [keyof A] ? true : false) : false;
function shape<T>() {
  return <S extends readonly Widen<T>[]>(samples: S & (SameKeys<S[number], T> extends true ? unknown : never)) =>
    samples;
}

const typed = {
  InjectionCapabilities: shape<InjectionCapabilities>()(records.InjectionCapabilities),
  AutomaticPastePreparation: shape<AutomaticPastePreparation>()(records.AutomaticPastePreparation),
  DeepLinkPayload: shape<DeepLinkPayload>()(records.DeepLinkPayload),
  AuthStorageErrorPayload: shape<AuthStorageErrorPayload>()(records.AuthStorageErrorPayload),
  PlatformWarningPayload: shape<PlatformWarningPayload>()(records.PlatformWarningPayload),
  StyleChangedPayload: shape<StyleChangedPayload>()(records.StyleChangedPayload),
  AudioDeviceInfo: shape<AudioDeviceInfo>()(records.AudioDeviceInfo),
  User: shape<User>()(records.User),
  Style: shape<Style>()(records.Style),
  AuthState: shape<AuthState>()(records.AuthState),
  Monitor: shape<Monitor>()(records.Monitor),
  PhysicalPosition: shape<Position>()(records.PhysicalPosition),
  PhysicalSize: shape<Size>()(records.PhysicalSize),
  ShortcutEvent: shape<ShortcutEvent>()(records.ShortcutEvent),
};

describe('native vocabulary', () => {
  it('names the commands and events of the native table, in its order', () => {
    expect(COMMAND_NAMES).toEqual(vocabulary.commands.map((c) => c.name));
    expect(NATIVE_EVENT_NAMES).toEqual(vocabulary.events);
  });

  it('covers every record of the shared samples', () => {
    expect(Object.keys(typed).sort()).toEqual(Object.keys(records).sort());
  });

  it('sends an argument object even for commands without arguments', async () => {
    const calls: Array<[string, unknown]> = [];
    const bridge: Pick<Bridge, 'invoke'> = {
      invoke: <T>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        return Promise.resolve(records.InjectionCapabilities[0] as T);
      },
    };
    const caps = await invokeCommand(bridge, 'get_injection_capabilities_cmd');
    await invokeCommand(bridge, 'inject_text_cmd', { text: 'x', method: 'clipboard', restoreFocus: null });
    expect(caps.supportedMethods).toEqual(['clipboard']);
    expect(calls).toEqual([
      ['get_injection_capabilities_cmd', {}],
      ['inject_text_cmd', { text: 'x', method: 'clipboard', restoreFocus: null }],
    ]);
  });
});
