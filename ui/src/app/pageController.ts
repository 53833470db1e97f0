// The page's one dictation controller, created on first use and never
// disposed: it lives as long as the page, so a view that mounts twice (as
// React's strict mode does in development) cannot end it. It reaches the
// window through the share that lets the overlay and the dialogs take turns.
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
import { WindowShare } from './windowShare';

export function pageDependencies(share: WindowShare = pageWindowShare()): DictationDeps {
  return {
    bridge,
    window: share.overlayWindow,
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
    // The frame after the next: the one that shows what the first one drew.
    afterPaint: () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  };
}

let share: WindowShare | null = null;
let controller: DictationController | null = null;

export function pageWindowShare(): WindowShare {
  share ??= new WindowShare(getCurrentWindow(), (...a) => logger.error(...a));
  return share;
}

export function pageController(): DictationController {
  if (!controller) {
    controller = new DictationController(pageDependencies());
    pageWindowShare().follow(controller);
  }
  return controller;
}
