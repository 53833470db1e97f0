// The settings dialog: a working copy of the user's settings edited in two
// tabs of one list, the document-context configuration from the service, and
// Save, which applies the native parts before anything is stored.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  CircleAlert,
  CircleCheckBig,
  Cloud,
  Database,
  ExternalLink,
  Mic,
  Monitor,
  Power,
  RefreshCw,
  Settings as SettingsIcon,
  Volume2,
  X,
} from 'lucide-react';
import { bridge as nativeBridge } from '../bridge';
import { WEB_SITE_URL } from '../config';
import { authService, type GeminiStore } from '../services/authService';
import { logger } from '../services/logger';
import { HOTKEY_OPTIONS, PASTE_KEYS, type HotkeyOption } from '../settings/hotkeys';
import { applyHotkey as registrarApplyHotkey, type HotkeyResult } from '../settings/hotkeyRegistrar';
import {
  resolveMicrophonePreference as resolvePreference,
  useUserSettings as useStoredSettings,
  type AudioDeviceInfo,
  type MicrophonePreference,
  type UserSettings,
} from '../settings/userSettings';
import {
  DICTATION_OUTPUTS,
  FALLBACK_CAPABILITIES,
  INITIAL_CAPABILITIES,
  LANGUAGES,
  STORE_SWITCH_FAILED,
  injectionHints,
  injectionOptions,
  normaliseAudioDevice,
  readCapabilities,
  saveSettingsChanges,
  storeLabel,
  supportedMethod,
  type Capabilities,
  type SettingsTab,
} from './settingsModel';

export const FOCUSABLE =
  'button:not([disabled]), select:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

const TABS: ReadonlyArray<{ id: SettingsTab; label: string; Icon: typeof SettingsIcon }> = [
  { id: 'basic', label: 'Basic', Icon: SettingsIcon },
  { id: 'advanced', label: 'Advanced', Icon: Database },
];

const VISUALIZERS = [
  { id: 'equalizer', label: 'Equalizer Bars', Icon: Volume2 },
  { id: 'waveform', label: 'Waveform', Icon: Monitor },
  { id: 'simple', label: 'Simple Bar', Icon: Mic },
] as const;

const THEMES = [
  { id: 'light', label: 'Light' },
  { id: 'dark', label: 'Dark' },
  { id: 'auto', label: 'Auto' },
] as const;

interface RagConfig {
  isGeminiFileSearch?: unknown;
  hasGeminiStore?: unknown;
  geminiFileSearchStoreName?: unknown;
  ragEmbeddingProvider?: unknown;
}

interface Project {
  id: string;
  name: string;
}

export interface SettingsDialogServices {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  auth: {
    fetchRagConfig(): Promise<Record<string, unknown> | null>;
    fetchProjects(): Promise<Array<Record<string, unknown>>>;
    fetchGeminiStores(): Promise<GeminiStore[]>;
    setDefaultGeminiStore(storeName: string): Promise<boolean>;
  };
  applyHotkey(id: string): Promise<HotkeyResult>;
  useUserSettings(): { settings: UserSettings; updateSettings(partial: Partial<UserSettings>): void };
  resolveMicrophonePreference(saved: string, devices: readonly AudioDeviceInfo[]): MicrophonePreference;
  hotkeyOptions: readonly HotkeyOption[];
  pasteKeys: string;
  prefersLight(): boolean;
}

const defaultServices: SettingsDialogServices = {
  invoke: (cmd, args) => nativeBridge.invoke(cmd, args),
  auth: authService,
  applyHotkey: (id) => registrarApplyHotkey(id),
  useUserSettings: useStoredSettings,
  resolveMicrophonePreference: resolvePreference,
  hotkeyOptions: HOTKEY_OPTIONS,
  pasteKeys: PASTE_KEYS,
  prefersLight: () => typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches,
};

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  services?: SettingsDialogServices;
}

const logError = (...args: unknown[]) => logger.error(...args);

/** The small reload button beside the store, project and microphone lists. */
function RefreshButton({ title, label, busy, onClick }: { title: string; label: string; busy: boolean; onClick: () => void }) {
  return (
    <button type="button" className="refresh-projects-btn" title={title} aria-label={label} disabled={busy} onClick={onClick}>
      <RefreshCw className={`w-4 h-4${busy ? ' spin' : ''}`} aria-hidden="true" />
    </button>
  );
}

export function SettingsDialog({ isOpen, onClose, services = defaultServices }: SettingsDialogProps) {
  const { settings: saved, updateSettings } = services.useUserSettings();
  const [working, setWorking] = useState<UserSettings>(saved);
  const [tab, setTab] = useState<SettingsTab>('basic');
  const [devices, setDevices] = useState<AudioDeviceInfo[]>([]);
  const [loadingDevices, setLoadingDevices] = useState(false);
  const [projects, setProjects] = useState<Project[]>([]);
  const [loadingProjects, setLoadingProjects] = useState(false);
  const [hotkeyError, setHotkeyError] = useState('');
  const [applying, setApplying] = useState(false);
  const [caps, setCaps] = useState<Capabilities>(INITIAL_CAPABILITIES);
  const [ragConfig, setRagConfig] = useState<RagConfig | null>(null);
  const [loadingRag, setLoadingRag] = useState(false);
  const [stores, setStores] = useState<GeminiStore[]>([]);
  const [loadingStores, setLoadingStores] = useState(false);
  const [switchingStore, setSwitchingStore] = useState(false);
  const [storeError, setStoreError] = useState('');
  const [autostartBusy, setAutostartBusy] = useState(false);
  // Read by Save after awaits, so kept outside render state too.
  const autostartActual = useRef(false);
  const devicesRef = useRef<AudioDeviceInfo[]>([]);
  const dialogRef = useRef<HTMLDivElement>(null);
  const previousFocus = useRef<Element | null>(null);
  const focusFrame = useRef<number | null>(null);
  const { invoke, auth } = services;

  // ---- loads ---------------------------------------------------------------

  const loadDevices = useCallback(async () => {
    setLoadingDevices(true);
    try {
      const list = await invoke<AudioDeviceInfo[]>('list_audio_devices_cmd');
      const next = Array.isArray(list) ? list : [];
      devicesRef.current = next;
      setDevices(next);
      setWorking((w) => ({ ...w, audioDevice: normaliseAudioDevice(w.audioDevice, next) }));
    } catch (e) {
      logError('[SettingsDialog] Failed to fetch audio devices:', e);
    } finally {
      setLoadingDevices(false);
    }
  }, [invoke]);

  const loadAutostart = useCallback(async () => {
    try {
      const enabled = (await invoke<boolean>('is_autostart_enabled_cmd')) === true;
      autostartActual.current = enabled;
      setWorking((w) => (w.autoStart === enabled ? w : { ...w, autoStart: enabled }));
    } catch (e) {
      logError('[SettingsDialog] Failed to check autostart status:', e);
    }
  }, [invoke]);

  const loadCapabilities = useCallback(async () => {
    try {
      const c = readCapabilities(await invoke('get_injection_capabilities_cmd'));
      setCaps(c);
      setWorking((w) => ({ ...w, injectionMethod: supportedMethod(w.injectionMethod, c.supportedMethods) }));
    } catch (e) {
      logError('[SettingsDialog] Failed to read injection capabilities:', e);
      setCaps(FALLBACK_CAPABILITIES);
      setWorking((w) => ({ ...w, injectionMethod: 'clipboard' }));
    }
  }, [invoke]);

  const loadRagConfig = useCallback(async () => {
    setLoadingRag(true);
    try {
      setRagConfig((await auth.fetchRagConfig()) ?? null);
    } catch (e) {
      logError('[SettingsDialog] Failed to fetch RAG config:', e);
    } finally {
      setLoadingRag(false);
    }
  }, [auth]);

  const loadProjects = useCallback(async () => {
    setLoadingProjects(true);
    try {
      const list = await auth.fetchProjects();
      setProjects(
        list
          .filter((p) => p && (typeof p.id === 'string' || typeof p.id === 'number'))
          .map((p) => ({ id: String(p.id), name: typeof p.name === 'string' ? p.name : String(p.id) })),
      );
    } catch (e) {
      logError('[SettingsDialog] Failed to fetch projects:', e);
    } finally {
      setLoadingProjects(false);
    }
  }, [auth]);

  const loadStores = useCallback(async () => {
    setStoreError('');
    setLoadingStores(true);
    try {
      setStores(await auth.fetchGeminiStores());
    } catch (e) {
      logError('[SettingsDialog] Failed to fetch Gemini stores:', e);
    } finally {
      setLoadingStores(false);
    }
  }, [auth]);

  // Every opening starts from the stored settings; so does a save made
  // elsewhere while the dialog is open.
  useLayoutEffect(() => {
    if (!isOpen) return;
    setWorking({ ...saved });
    setHotkeyError('');
    setApplying(false);
  }, [isOpen, saved]);

  useEffect(() => {
    if (!isOpen) return;
    void loadDevices();
    void loadAutostart();
    void loadCapabilities();
    void loadRagConfig();
  }, [isOpen, loadDevices, loadAutostart, loadCapabilities, loadRagConfig]);

  const geminiMode = ragConfig ? ragConfig.isGeminiFileSearch === true : null;
  useEffect(() => {
    if (!isOpen || !working.useRag || geminiMode !== false) return;
    void loadProjects();
  }, [isOpen, working.useRag, geminiMode, loadProjects]);
  useEffect(() => {
    if (!isOpen || !working.useRag || geminiMode !== true) return;
    void loadStores();
  }, [isOpen, working.useRag, geminiMode, loadStores]);

  // ---- focus ---------------------------------------------------------------

  useEffect(() => {
    if (!isOpen) return;
    previousFocus.current = document.activeElement;
    focusFrame.current = requestAnimationFrame(() => {
      focusFrame.current = null;
      dialogRef.current?.focus();
    });
    return () => {
      if (focusFrame.current !== null) cancelAnimationFrame(focusFrame.current);
      focusFrame.current = null;
      const back = previousFocus.current as HTMLElement | null;
      previousFocus.current = null;
      if (back && typeof back.focus === 'function') back.focus();
    };
  }, [isOpen]);

  const switchTab = (next: SettingsTab, focus: boolean) => {
    setTab(next);
    if (next === 'basic' && tab !== 'basic') void loadDevices();
    if (focus) document.getElementById(`settings-tab-${next}`)?.focus();
  };

  const onTabKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const last = TABS.length - 1;
    const target =
      event.key === 'ArrowRight'
        ? (index + 1) % TABS.length
        : event.key === 'ArrowLeft'
          ? (index + last) % TABS.length
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (target === null) return;
    event.preventDefault();
    switchTab(TABS[target].id, true);
  };

  const onDialogKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !dialogRef.current) return;
    const dialog = dialogRef.current;
    const items = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    const inside = items.includes(active as HTMLElement);
    if (event.shiftKey && (active === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  };

  // ---- changes -------------------------------------------------------------

  const edit = (patch: Partial<UserSettings>) => setWorking((w) => ({ ...w, ...patch }));

  const applyAutostart = async (wanted: boolean) => {
    if (wanted === autostartActual.current) return;
    setAutostartBusy(true);
    try {
      await invoke(wanted ? 'enable_autostart_cmd' : 'disable_autostart_cmd');
      autostartActual.current = wanted;
    } finally {
      setAutostartBusy(false);
    }
  };

  const save = async () => {
    setHotkeyError('');
    const message = await saveSettingsChanges(working, saved, devicesRef.current, {
      applyHotkey: services.applyHotkey,
      applyAutostart,
      resolveMicrophonePreference: services.resolveMicrophonePreference,
      invoke: (cmd, args) => invoke(cmd, args),
      updateSettings: (s) => updateSettings(s),
      setApplying,
      logError,
    });
    if (message === null) onClose();
    else setHotkeyError(message);
  };

  const switchStore = async (name: string) => {
    if (!name || name === ragConfig?.geminiFileSearchStoreName) return;
    setSwitchingStore(true);
    setStoreError('');
    try {
      if (await auth.setDefaultGeminiStore(name)) await loadRagConfig();
      else setStoreError(STORE_SWITCH_FAILED);
    } catch (e) {
      logError('[SettingsDialog] Failed to change default store:', e);
      setStoreError(STORE_SWITCH_FAILED);
    } finally {
      setSwitchingStore(false);
    }
  };

  if (!isOpen) return null;

  const light = working.theme === 'light' || (working.theme === 'auto' && services.prefersLight());
  const defaultDevice = devices.find((d) => d.is_default);
  const methodOptions = injectionOptions(caps, services.pasteKeys);
  const hints = injectionHints(caps, working.injectionMethod, services.pasteKeys);

  const ragBlock = () => {
    if (loadingRag) {
      return (
        <div className="rag-config-loading">
          <RefreshCw className="w-4 h-4" style={SPIN} aria-hidden="true" />
          <span>Loading RAG configuration...</span>
        </div>
      );
    }
    if (!ragConfig) {
      return (
        <div className="rag-error">
          <CircleAlert className="w-4 h-4 text-red-400" aria-hidden="true" />
          <span>Could not load RAG configuration. Please check your connection.</span>
          <button type="button" title="Retry loading RAG config" onClick={() => void loadRagConfig()}>
            <RefreshCw className="w-3 h-3" aria-hidden="true" /> Retry
          </button>
        </div>
      );
    }
    if (ragConfig.isGeminiFileSearch === true) {
      const hasStore = ragConfig.hasGeminiStore === true;
      const current = typeof ragConfig.geminiFileSearchStoreName === 'string' ? ragConfig.geminiFileSearchStoreName : '';
      const busy = loadingStores || switchingStore;
      return (
        <div className="rag-gemini-mode">
          <div className="rag-mode-header">
            <Cloud className="w-4 h-4 text-blue-400" aria-hidden="true" />
            <span className="rag-mode-label">Gemini File Search</span>
            {hasStore ? (
              <CircleCheckBig className="w-4 h-4 text-green-400" aria-hidden="true" />
            ) : (
              <CircleAlert className="w-4 h-4 text-yellow-400" aria-hidden="true" />
            )}
          </div>
          <label htmlFor="settings-gemini-store">Active Store for RAG</label>
          <div className="project-select-row">
            <select
              id="settings-gemini-store"
              value={current}
              disabled={busy || stores.length === 0}
              onChange={(e) => void switchStore(e.target.value)}
            >
              {loadingStores && <option value="">Loading stores...</option>}
              {!loadingStores && stores.length === 0 && <option value="">No stores found</option>}
              {!loadingStores && stores.length > 0 && !current && <option value="">Select a store...</option>}
              {stores.map((s) => (
                <option key={s.name} value={s.name}>
                  {storeLabel(s)}
                </option>
              ))}
            </select>
            <RefreshButton title="Refresh store list from Gemini" label="Refresh Gemini store list" busy={busy} onClick={() => void loadStores()} />
          </div>
          <div className="rag-store-info">
            {storeError ? (
              <p className="setting-hint error">{storeError}</p>
            ) : hasStore ? (
              <p className="setting-hint success">Transcriptions will search this store for context.</p>
            ) : (
              <p className="setting-hint warning">No store selected. Pick one above, or create stores in the web app.</p>
            )}
            {!hasStore && (
              <a className="rag-config-link" href={`${WEB_SITE_URL}/documents`} target="_blank" rel="noopener noreferrer">
                <ExternalLink className="w-3 h-3" aria-hidden="true" />
                Manage Stores in Web App
              </a>
            )}
          </div>
        </div>
      );
    }
    return (
      <div className="rag-traditional-mode">
        <div className="rag-mode-header">
          <Database className="w-4 h-4 text-purple-400" aria-hidden="true" />
          <span className="rag-mode-label">{ragConfig.ragEmbeddingProvider === 'openai' ? 'OpenAI' : 'Local'} Embeddings</span>
        </div>
        <label htmlFor="settings-rag-project">Project for Context</label>
        <div className="project-select-row">
          <select
            id="settings-rag-project"
            value={working.projectId ?? ''}
            disabled={loadingProjects || projects.length === 0}
            onChange={(e) => edit({ projectId: e.target.value || null })}
          >
            <option value="">{loadingProjects ? 'Loading projects...' : 'Select a project'}</option>
            {projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <RefreshButton title="Refresh projects list" label="Refresh project list" busy={loadingProjects} onClick={() => void loadProjects()} />
        </div>
        <p className="setting-hint">
          {projects.length === 0 && !loadingProjects
            ? 'No projects found. Create projects in the web app first.'
            : 'Select a project to use its documents as context'}
        </p>
      </div>
    );
  };

  return (
    <div
      className={`settings-overlay${light ? ' light-theme' : ''}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className="settings-dialog"
        data-settings-level={tab}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-dialog-title"
        tabIndex={-1}
        onKeyDown={onDialogKeyDown}
      >
        <div className="settings-header">
          <div className="settings-title">
            <SettingsIcon className="w-5 h-5" aria-hidden="true" />
            <h2 id="settings-dialog-title">Settings</h2>
          </div>
          <button type="button" className="settings-close-btn" aria-label="Close settings" onClick={onClose}>
            <X className="w-4 h-4" aria-hidden="true" />
          </button>
        </div>

        <div className="settings-tabs" role="tablist" aria-label="Settings sections">
          {TABS.map(({ id, label, Icon }, index) => (
            <button
              key={id}
              type="button"
              id={`settings-tab-${id}`}
              className={`settings-tab${tab === id ? ' active' : ''}`}
              role="tab"
              aria-selected={tab === id}
              aria-controls="settings-panel"
              tabIndex={tab === id ? 0 : -1}
              onClick={() => switchTab(id, false)}
              onKeyDown={(e) => onTabKeyDown(e, index)}
            >
              <Icon className="w-4 h-4" aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>

        <div className="settings-content" id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`}>
          <div className="settings-section">
            <h3>{tab === 'basic' ? 'Everyday settings' : 'Context and automation'}</h3>

            <div className="setting-item basic-only">
              <label htmlFor="settings-language">Transcription Language</label>
              <select id="settings-language" value={working.language} onChange={(e) => edit({ language: e.target.value })}>
                {LANGUAGES.map(([value, name]) => (
                  <option key={value} value={value}>
                    {name}
                  </option>
                ))}
              </select>
              <p className="setting-hint">Select your primary language for better accuracy</p>
            </div>

            <div className="setting-item checkbox advanced-only">
              <label className="checkbox-label">
                <input
                  type="checkbox"
                  checked={working.useRag}
                  onChange={(e) => edit(e.target.checked ? { useRag: true } : { useRag: false, projectId: null })}
                />
                <Database className="w-4 h-4" aria-hidden="true" />
                <span>Enable RAG Context (Context-Aware Transformations)</span>
              </label>
              <p className="setting-hint">Use your documents to improve text transformations with relevant context</p>
            </div>

            {working.useRag && <div className="setting-item advanced-only">{ragBlock()}</div>}

            <div className="setting-item advanced-only">
              <label htmlFor="settings-injection-method">Text Injection Method</label>
              <select
                id="settings-injection-method"
                value={working.injectionMethod}
                onChange={(e) => edit({ injectionMethod: e.target.value })}
              >
                {methodOptions.map(([value, name]) => (
                  <option key={value} value={value}>
                    {name}
                  </option>
                ))}
              </select>
              {hints.map((h) => (
                <p key={h} className="setting-hint">
                  {h}
                </p>
              ))}
            </div>

            <div className="setting-item basic-only">
              <label htmlFor="settings-dictation-output">Dictation Output</label>
              <select
                id="settings-dictation-output"
                value={working.dictationTransformMode}
                onChange={(e) => edit({ dictationTransformMode: e.target.value })}
              >
                {DICTATION_OUTPUTS.map(([value, name]) => (
                  <option key={value} value={value}>
                    {name}
                  </option>
                ))}
              </select>
              <p className="setting-hint">
                Smart mode applies a style only when you say a leading style command or explicitly select a style; otherwise it
                inserts raw dictation.
              </p>
            </div>

            <div className="setting-item checkbox advanced-only">
              <label className="checkbox-label">
                <input
                  type="checkbox"
                  checked={working.autoTransformOnContext}
                  onChange={(e) => edit({ autoTransformOnContext: e.target.checked })}
                />
                <Cloud className="w-4 h-4" aria-hidden="true" />
                <span>Auto{'\u2011'}rewrite when context is detected</span>
              </label>
              <p className="setting-hint">
                When enabled, the app uses your default style to rewrite replies (LLM{'\u2011'}style) if it detects email or
                message context. Leave off for raw transcription.
              </p>
            </div>

            <div className="setting-item basic-only">
              <label htmlFor="settings-hotkey">Activation Hotkey</label>
              <select
                id="settings-hotkey"
                value={working.hotkey}
                disabled={applying}
                onChange={(e) => edit({ hotkey: e.target.value })}
              >
                {services.hotkeyOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
              <p className="setting-hint">Press this combination to start/stop dictation</p>
              {hotkeyError && <p className="setting-hint error">{hotkeyError}</p>}
            </div>

            <div className="setting-item checkbox basic-only">
              <label className="checkbox-label">
                <input
                  type="checkbox"
                  checked={working.autoStart}
                  disabled={autostartBusy}
                  onChange={(e) => edit({ autoStart: e.target.checked })}
                />
                <Power className="w-4 h-4" aria-hidden="true" />
                <span>Start on system login</span>
                {autostartBusy && <RefreshCw className="w-3 h-3" style={SPIN} aria-hidden="true" />}
              </label>
              <p className="setting-hint">Automatically launch Talvoro when you start your computer</p>
            </div>
          </div>

          <div className="settings-section">
            <h3>{tab === 'basic' ? 'Microphone' : 'Recording feedback'}</h3>

            <div className="setting-item basic-only">
              <label htmlFor="settings-microphone">Microphone Device</label>
              <div className="project-select-row">
                <select
                  id="settings-microphone"
                  value={working.audioDevice}
                  disabled={loadingDevices || devices.length === 0}
                  onChange={(e) => edit({ audioDevice: e.target.value })}
                >
                  {loadingDevices ? (
                    <option value={working.audioDevice}>Loading devices...</option>
                  ) : devices.length === 0 ? (
                    <option value={working.audioDevice}>No microphones found</option>
                  ) : (
                    <>
                      <option value="default">System Default{defaultDevice ? ` (${defaultDevice.name})` : ''}</option>
                      {devices.map((d) => (
                        <option key={d.name} value={d.name}>
                          {d.name}
                          {d.is_default ? ' (Default)' : ''}
                        </option>
                      ))}
                    </>
                  )}
                </select>
                <RefreshButton title="Refresh device list" label="Refresh microphone list" busy={loadingDevices} onClick={() => void loadDevices()} />
              </div>
              <p className="setting-hint">Select your preferred microphone for dictation</p>
            </div>

            <div className="setting-item advanced-only">
              <span className="setting-label" id="settings-visualizer-label">
                Visualizer Style
              </span>
              <div className="visualizer-options" role="group" aria-labelledby="settings-visualizer-label">
                {VISUALIZERS.map(({ id, label, Icon }) => (
                  <button
                    key={id}
                    type="button"
                    className={`visualizer-option${working.visualizerStyle === id ? ' active' : ''}`}
                    aria-pressed={working.visualizerStyle === id}
                    onClick={() => edit({ visualizerStyle: id })}
                  >
                    <Icon className="w-5 h-5" aria-hidden="true" />
                    <span>{label}</span>
                  </button>
                ))}
              </div>
              <p className="setting-hint">Choose how the audio visualization appears during dictation</p>
            </div>
          </div>

          <div className="settings-section basic-only">
            <h3>Theme &amp; Display</h3>
            <div className="setting-item">
              <span className="setting-label" id="settings-theme-label">
                Theme
              </span>
              <div className="theme-options" role="group" aria-labelledby="settings-theme-label">
                {THEMES.map(({ id, label }) => (
                  <button
                    key={id}
                    type="button"
                    className={`theme-option${working.theme === id ? ' active' : ''}`}
                    aria-pressed={working.theme === id}
                    onClick={() => edit({ theme: id })}
                  >
                    <div className={`theme-preview ${id}`} />
                    <span>{label}</span>
                  </button>
                ))}
              </div>
              <p className="setting-hint">Choose your preferred color scheme</p>
            </div>
          </div>
        </div>

        <div className="settings-footer">
          <button type="button" className="btn-cancel" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-save" disabled={applying || autostartBusy} onClick={() => void save()}>
            {applying ? 'Applying Hotkey...' : 'Save Changes'}
          </button>
        </div>
      </div>
    </div>
  );
}

// Spinners outside the refresh buttons turn through the sheet's own keyframes.
const SPIN = { animation: 'spin 1s linear infinite' } as const;
