// A display-frame loop for the level displays. A pending frame costs the web
// process a rendering update even when nothing on the page changed, so the
// loop asks for frames only while its picture still moves and the page can be
// seen: it stops once `step` reports the picture settled, and a hidden page
// holds no frame until it is shown again.

export interface FrameClock {
  request(fn: (time: number) => void): number;
  cancel(handle: number): void;
  now(): number;
  random(): number;
}

export const browserClock: FrameClock = {
  request: (fn) => requestAnimationFrame(fn),
  cancel: (h) => cancelAnimationFrame(h),
  now: () => Date.now(),
  random: () => Math.random(),
};

type Visibility = Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;

export class FrameLoop {
  private pending: number | null = null;
  private moving = false;

  /** `step` draws one frame and answers whether another one is needed. */
  constructor(
    private readonly clock: FrameClock,
    private readonly step: (time: number) => boolean,
    private readonly page: Visibility | undefined = globalThis.document,
  ) {
    page?.addEventListener('visibilitychange', this.onVisibilityChange);
  }

  /** Something changed: draw from the next frame on until the picture settles. */
  start(): void {
    this.moving = true;
    this.schedule();
  }

  dispose(): void {
    this.moving = false;
    this.unschedule();
    this.page?.removeEventListener('visibilitychange', this.onVisibilityChange);
  }

  private get hidden(): boolean {
    return this.page?.visibilityState === 'hidden';
  }

  private schedule(): void {
    if (this.pending === null && this.moving && !this.hidden) this.pending = this.clock.request(this.frame);
  }

  private unschedule(): void {
    if (this.pending === null) return;
    this.clock.cancel(this.pending);
    this.pending = null;
  }

  private readonly frame = (time: number) => {
    this.pending = null;
    this.moving = this.step(time);
    this.schedule();
  };

  // What was still moving when the page was hidden goes on where it stood.
  private readonly onVisibilityChange = () => {
    if (this.hidden) this.unschedule();
    else this.schedule();
  };
}
