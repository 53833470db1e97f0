// The page's one dictation controller, created on first use and never
// disposed: it lives as long as the page, so a view that mounts twice (as
// React's strict mode does in development) cannot end it.
import { bridge } from '../bridge';
import { readText, writeText } from '../bridge/clipboard';
import { availableMonitors, getCurrentWindow, primaryMonitor } from '../bridge/window';
import { BACKEND_URL } from '../config';
import { DictationController } from '../dictation/controller';
import type { DictationDeps } from '../dictation/ports';
import { analytics } from '../services/analytics';
import { authService } from '../services/authService';
import { logger } from '../services/logger';
import { applyHotkey, clearHotkey, setHotkeyHandler } from '../settings/hotkeyRegistrar';
import { getSettings, resolveMicrophonePreference, saveSettings, subscribeSettings } from '../settings/userSettings';

export function pageDependencies(): DictationDeps {
  return {
    bridge,
    window: getCurrentWindow(),
    monitors: { availableMonitors, primaryMonitor },
    clipboard: { readText, writeText },
    // The controller's ports describe the same records as these modules, only
    // more loosely (open records, nullable flags); the values pass unchanged.
    account: authService as unknown as DictationDeps['account'],
    analytics: analytics as unknown as DictationDeps['analytics'],
    settings: { getSettings, saveSettings, subscribeSettings, resolveMicrophonePreference } as unknown as DictationDeps['settings'],
    hotkeys: { setHotkeyHandler, applyHotkey, clearHotkey },
    logger,
    backendUrl: BACKEND_URL,
    page: window,
  };
}

let controller: DictationController | null = null;

export function pageController(): DictationController {
  controller ??= new DictationController(pageDependencies());
  return controller;
}
