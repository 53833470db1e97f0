// The one window is shared by the overlay and the three dialogs. While a
// dictation runs, and while rescued words wait in the recovery view, the
// overlay is what the window shows: a dialog that was open when the overlay
// took the window is set aside (still mounted, so its unsaved edits stay)
// and comes back, at the size and place it had, once the overlay lets the
// window go. A dialog opened while the overlay holds the window is drawn over
// it, as any dialog is.
//
// The dictation controller reaches the window only through `overlayWindow`,
// whose hide is where the overlay lets go; the root tells the share when a
// dialog opens or closes and renders the set-aside ones hidden.
import { PhysicalPosition, PhysicalSize, type Position, type Size } from '../bridge/window';
import type { DictationState } from '../dictation/state';
import type { WindowPort } from '../dictation/ports';

export type DialogName = 'login' | 'settings' | 'about';

/** Where a set-aside dialog was shown; null when the window could not say. */
type Geometry = { size: Size; position: Position } | null;

export interface OverlayStateSource {
  getState(): DictationState;
  subscribe(listener: () => void): () => void;
}

/** The overlay holds the window from a dictation's start to its end, and while the recovery view is open. */
export function overlayHoldsWindow(s: Pick<DictationState, 'lifecyclePhase' | 'recoverableTranscript'>): boolean {
  return (s.lifecyclePhase !== 'idle' && s.lifecyclePhase !== 'error') || s.recoverableTranscript !== null;
}

export class WindowShare {
  private readonly open = new Set<DialogName>();
  private asideNow: ReadonlySet<DialogName> = new Set();
  private geometry: Geometry = null;
  private holding = false;
  // The overlay is on screen: shown by a start or the recovery view, until the controller hides it.
  private overlayShown = false;
  private readonly listeners = new Set<() => void>();
  readonly overlayWindow: WindowPort;

  constructor(
    private readonly window: WindowPort,
    private readonly logError: (...args: unknown[]) => void,
  ) {
    this.overlayWindow = {
      ...bindAll(window),
      show: async () => {
        this.overlayShown = true;
        await window.show();
      },
      hide: async () => {
        this.overlayShown = false;
        if (this.asideNow.size > 0 && !this.holding) await this.bringBack({ shown: true });
        else await window.hide();
      },
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The dialogs now set aside behind the overlay. */
  getAside = (): ReadonlySet<DialogName> => this.asideNow;

  /** Follows the overlay's state; answers the unsubscribe. */
  follow(source: OverlayStateSource): () => void {
    this.holding = overlayHoldsWindow(source.getState());
    return source.subscribe(() => this.overlayStateChanged(source.getState()));
  }

  /** The native side has shown the window for `name`; it is drawn over whatever else shows. */
  dialogOpened(name: DialogName): void {
    this.open.add(name);
    if (this.asideNow.has(name)) this.setAside(new Set([...this.asideNow].filter((n) => n !== name)));
  }

  /**
   * `name` closed. Answers true when dialogs set aside came back in its place
   * (the window is theirs), false when the caller restores the overlay.
   */
  async dialogClosed(name: DialogName): Promise<boolean> {
    this.open.delete(name);
    if (this.asideNow.has(name)) this.setAside(new Set([...this.asideNow].filter((n) => n !== name)));
    if (this.holding || this.asideNow.size === 0) return false;
    this.overlayShown = false;
    await this.bringBack({ shown: true });
    return true;
  }

  /** A dictation or the recovery view holds the window: the caller keeps it shown. */
  get overlayHolds(): boolean {
    return this.holding;
  }

  private overlayStateChanged(state: DictationState): void {
    const holds = overlayHoldsWindow(state);
    const took = holds && !this.holding;
    this.holding = holds;
    if (took) this.setDialogsAside();
    else if (!holds && !this.overlayShown && this.asideNow.size > 0) {
      // The overlay hid while its dictation was still ending (for the paste): now it is over.
      void this.bringBack({ shown: false }).catch((e) => this.logError('[App] Failed to bring a dialog back:', e));
    }
  }

  private setDialogsAside(): void {
    const showing = [...this.open].filter((n) => !this.asideNow.has(n));
    if (showing.length === 0) return;
    // Asked at once, before the overlay's own placement reaches the window.
    if (this.asideNow.size === 0) {
      this.geometry = null;
      void Promise.all([this.window.outerSize(), this.window.outerPosition()]).then(
        ([size, position]) => (this.geometry = validGeometry(size, position)),
        (e) => this.logError('[App] Failed to read the dialog window geometry:', e),
      );
    }
    this.setAside(new Set([...this.asideNow, ...showing]));
  }

  /**
   * The set-aside dialogs take the window again. `shown`: the window is on
   * screen (the user is in it); else it was hidden for a paste, and the
   * dialog comes back without taking the focus from where the text went.
   */
  private async bringBack({ shown }: { shown: boolean }): Promise<void> {
    const geometry = this.geometry;
    this.geometry = null;
    this.setAside(new Set());
    const w = this.window;
    // Sent together, in this order: nothing the dictation sends meanwhile comes between them.
    const steps: Array<Promise<void>> = [];
    if (!shown) steps.push(w.setFocusable(false));
    if (geometry) {
      steps.push(w.setSize(new PhysicalSize(geometry.size.width, geometry.size.height)));
      steps.push(w.setPosition(new PhysicalPosition(geometry.position.x, geometry.position.y)));
    } else {
      steps.push(w.center());
    }
    if (!shown) steps.push(w.show(), w.setFocusable(true));
    await Promise.all(steps);
  }

  private setAside(next: ReadonlySet<DialogName>): void {
    this.asideNow = next;
    for (const l of [...this.listeners]) l();
  }
}

function validGeometry(size: Size | null | undefined, position: Position | null | undefined): Geometry {
  const finite = (...n: unknown[]) => n.every((v) => typeof v === 'number' && Number.isFinite(v));
  if (!size || !position || !finite(size.width, size.height, position.x, position.y) || size.width <= 0 || size.height <= 0) {
    return null;
  }
  return { size: { width: size.width, height: size.height }, position: { x: position.x, y: position.y } };
}

function bindAll(window: WindowPort): WindowPort {
  return {
    setSize: (s) => window.setSize(s),
    setPosition: (p) => window.setPosition(p),
    center: () => window.center(),
    show: () => window.show(),
    hide: () => window.hide(),
    setFocus: () => window.setFocus(),
    setFocusable: (f) => window.setFocusable(f),
    outerPosition: () => window.outerPosition(),
    outerSize: () => window.outerSize(),
  };
}
