// The saved microphone, applied before every capture: the preference is
// judged against the device list (a missing or default device means the
// system default) and handed to the native side, which opens it at the
// capture's start.
import type { Bridge } from '../bridge';
import type { AudioDeviceInfo, SettingsPort } from './ports';
import { messageOf } from './state';

export interface MicrophoneDeps {
  bridge: Pick<Bridge, 'invoke'>;
  settings: Pick<SettingsPort, 'resolveMicrophonePreference'>;
  diagnostic(message: string): void;
}

/** Answers false when the native side refused the choice (the capture then takes the system default). */
export async function applySavedMicrophone(deps: MicrophoneDeps, preference: string | null | undefined): Promise<boolean> {
  const { bridge, diagnostic } = deps;
  let devices: AudioDeviceInfo[] = [];
  try {
    const listed = await bridge.invoke<AudioDeviceInfo[]>('list_audio_devices_cmd');
    devices = Array.isArray(listed) ? listed : [];
  } catch (e) {
    diagnostic(`Audio device list unavailable before capture error=${messageOf(e)}`);
  }
  const choice = deps.settings.resolveMicrophonePreference(preference, devices);
  const defaultName = devices.find((d) => d.is_default)?.name ?? 'unknown';
  const shown = typeof preference === 'string' && preference.trim() !== '' ? preference : 'empty';
  diagnostic(`Applying saved audio device preference=${shown} kind=${choice.kind} default=${defaultName} devices=${devices.length}`);
  try {
    if (choice.kind === 'device') {
      await bridge.invoke('set_audio_device_cmd', { deviceName: choice.deviceName });
      diagnostic(`Native selected audio device=${choice.deviceName}`);
    } else {
      await bridge.invoke('clear_audio_device_cmd');
      diagnostic('Native audio device cleared to system default');
    }
    return true;
  } catch (e) {
    diagnostic(`Failed to apply saved audio device error=${messageOf(e)}`);
    return false;
  }
}
