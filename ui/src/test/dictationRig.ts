// Builds a controller wired to the local service and the fakes.
import { startService } from '../../../tools/standin/server.mjs';
import { DictationController } from '../dictation/controller';
import type { DictationTiming, Style, UserSettings } from '../dictation/ports';
import {
  CapturingLogger,
  FakeAnalytics,
  FakeHotkeys,
  FakeNative,
  FakeSettings,
  ServiceAccount,
  SteppedTimers,
  until,
} from './dictationNative';

export interface FakeService {
  url: string;
  record: any;
  script: any;
  sessionCount: number;
  setScript(patch: Record<string, unknown>): void;
  reset(): void;
  issueTokens(o?: { expiresInSec?: number }): { accessToken: string; refreshToken: string };
  emitToSessions(event: string, payload?: unknown): number;
  dropSessions(mode?: string): number;
  act(action: { action: string; [key: string]: unknown }): number;
  close(): Promise<void>;
}

export const startFakeService = (): Promise<FakeService> => startService({ port: 0 });

export const STYLES: Style[] = [
  { id: 'style-formal', name: 'Formal Email', prompt: 'p', isDefault: true, isSystemTemplate: true },
  { id: 'style-polish', name: 'Polish', prompt: 'p', isDefault: false, isSystemTemplate: true },
];

// Short waits so failure paths do not sit through the real limits.
export const FAST: Partial<DictationTiming> = {
  fluxStartTimeoutMs: 300,
  fluxTerminalTimeoutMs: 300,
  socketConnectWaitMs: 800,
  socketPollMs: 10,
  retryPasteDelayMs: 10,
  // Unlike every other wait of a stop, so a test can tell it from them.
  styleNoticeMs: 450,
};

export interface Rig {
  controller: DictationController;
  native: FakeNative;
  account: ServiceAccount;
  settings: FakeSettings;
  hotkeys: FakeHotkeys;
  analytics: FakeAnalytics;
  logger: CapturingLogger;
  timers: SteppedTimers;
  page: EventTarget;
  phases: string[];
  /** Every distinct `transcript` the overlay was given. */
  shown: string[];
  /** Every distinct `connectionError`, from the controller's creation on. */
  errors: string[];
}

export interface RigOptions {
  settings?: Partial<UserSettings>;
  tokens?: { accessToken: string; refreshToken: string } | null;
  styles?: Style[];
  setup?: (native: FakeNative) => void;
  /** Changes the account before the controller first uses it. */
  account?: (account: ServiceAccount) => void;
}

export async function rig(service: FakeService, o: RigOptions = {}): Promise<Rig> {
  const native = new FakeNative();
  o.setup?.(native);
  const tokens = o.tokens === undefined ? service.issueTokens() : o.tokens;
  const account = new ServiceAccount(service.url, tokens, o.styles ?? STYLES);
  o.account?.(account);
  const settings = new FakeSettings(o.settings);
  const hotkeys = new FakeHotkeys();
  const analytics = new FakeAnalytics();
  const logger = new CapturingLogger();
  const timers = new SteppedTimers();
  const page = new EventTarget();
  const controller = new DictationController({
    bridge: native.bridge,
    window: native.window,
    monitors: native.monitors,
    clipboard: native.clipboard,
    account,
    analytics,
    settings,
    hotkeys,
    logger,
    backendUrl: service.url,
    page,
    timers,
    timing: FAST,
  });
  const phases: string[] = [];
  const shown: string[] = [];
  const errors: string[] = [];
  controller.subscribe((s) => {
    if ((phases.at(-1) ?? 'idle') !== s.lifecyclePhase) phases.push(s.lifecyclePhase);
    if (shown.at(-1) !== s.transcript) shown.push(s.transcript);
    if ((errors.at(-1) ?? '') !== s.connectionError) errors.push(s.connectionError);
  });
  await controller.ready;
  native.calls.length = 0; // start every test's order checks after creation
  return { controller, native, account, settings, hotkeys, analytics, logger, timers, page, phases, shown, errors };
}

/** One 100 ms packet of 16 kHz 16-bit audio, as the native side emits it. */
export const packet = (fill = 1): number[] => new Array(3200).fill(fill);

/** Starts, streams `packets` packets and waits until the service heard them all. */
export async function dictate(r: Rig, service: FakeService, packets: number): Promise<void> {
  await r.controller.startDictation();
  const before = service.record.audioBytes;
  for (let i = 0; i < packets; i++) r.native.fire('audio-data', packet());
  await until(() => service.record.audioBytes >= before + packets * 3200, 'audio at the service');
}

export { until };
