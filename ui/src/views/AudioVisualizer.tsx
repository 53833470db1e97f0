// The microphone level under the overlay's text, as bars, a wave or one bar.
// The level arrives in dBFS a few times a second; the bars ease towards each
// new level over the display frames that follow, the wave moves every frame.
import { useEffect, useRef, useState } from 'react';
import { browserClock, FrameLoop, type FrameClock } from './frameLoop';

export type { FrameClock } from './frameLoop';

export const BAR_COUNT = 18;
export const WAVE_POINTS = 41;
const GAIN = 1.3;
const MIN_BAR = 0.02;
// Where the page has no layout to tell the bars' pixels: once every bar is
// within an eighth of a pixel of its target (on bars 16 px high) the rest of
// the easing cannot be seen, so the bars are put on their targets and the loop
// stops (at most 17 frames after a new level).
const SETTLED = 1 / 128;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** 0 at -60 dBFS (and below), 1 at 0 dBFS. */
export function levelFraction(db: number): number {
  return clamp((db + 60) / 60, 0, 1);
}

export function levelColor(v: number): string {
  if (v > 0.75) return '#ef4444';
  if (v > 0.5) return '#f97316';
  if (v > 0.25) return '#eab308';
  return '#22c55e';
}

export function barColor(v: number): string {
  if (v <= 0.25) return '#22c55e';
  if (v <= 0.5) return '#eab308';
  if (v <= 0.75) return '#f97316';
  return '#ef4444';
}

/** Where each bar heads for at this level: a hump in the middle plus a little jitter. */
export function equalizerTargets(db: number, random: () => number): number[] {
  const g = Math.min(1, levelFraction(db) * GAIN);
  return Array.from({ length: BAR_COUNT }, (_, i) => {
    const p = i / (BAR_COUNT - 1);
    const shape = 1 - ((p - 0.5) * 2) ** 2 * 0.4;
    let target = g * shape + (random() - 0.5) * 0.15;
    if (i >= 6 && i <= 12) target *= 1.1;
    return clamp(target, MIN_BAR, 1);
  });
}

/**
 * One frame of easing, in place: each height moves a quarter of the way to its
 * target. Answers false once the bars have settled on their targets.
 *
 * With the bars' height in device pixels known, they have settled as soon as
 * each one shows its target's pixels and colour: a bar only moves towards its
 * target from there, so nothing on the screen would change any more.
 */
export function easeHeights(heights: number[], targets: readonly number[], pixelsTall = 0): boolean {
  let moving = false;
  for (let i = 0; i < heights.length; i++) {
    const h = clamp(heights[i] + (targets[i] - heights[i]) / 4, MIN_BAR, 1);
    heights[i] = h;
    const t = targets[i];
    if (moving) continue;
    moving =
      pixelsTall > 0
        ? Math.round(h * pixelsTall) !== Math.round(t * pixelsTall) || barColor(h) !== barColor(t)
        : Math.abs(t - h) >= SETTLED;
  }
  if (moving) return true;
  for (let i = 0; i < heights.length; i++) heights[i] = targets[i];
  return false;
}

export interface WaveFrame {
  path: string;
  pulse: number;
}

/** One frame of the wave; `pulse` is the value the frame was drawn with. */
export function waveformPath(t: number, level: number, pulse: number, random: () => number): string {
  const a = level * GAIN;
  const points: string[] = [];
  for (let k = 0; k < WAVE_POINTS; k++) {
    const w =
      (Math.sin(t / 50 + 0.3 * k) + 0.5 * Math.sin(t / 30 + 0.5 * k) + 0.3 * Math.sin(t / 20 + 0.8 * k)) * 0.6 +
      (random() - 0.5) * 0.2 * a;
    const y = 50 + w * a * (60 + 20 * pulse);
    points.push(`${(k / (WAVE_POINTS - 1)) * 100} ${y}`);
  }
  return `M ${points[0]} ${points
    .slice(1)
    .map((p) => `L ${p}`)
    .join(' ')}`;
}

const dbText = (db: number) => `${db.toFixed(1)} dB`;

// React draws the bars once; the frame loop then writes only the heights and
// colours that changed straight into their style, so a frame costs no render,
// and a render (each level, each word of the transcript) leaves them alone.
const FIRST_BAR_STYLE = {
  height: '0%',
  backgroundColor: barColor(0),
  color: barColor(0),
};

interface Bars {
  heights: number[];
  targets: number[];
  // What each bar shows now: its device-pixel height (the value itself where
  // the page has no layout) and its colour.
  drawn: number[];
  colours: string[];
  loop: FrameLoop | null;
}

const BAR_KEYS = Array.from({ length: BAR_COUNT }, (_, i) => i);

function newBars(): Bars {
  const heights = new Array<number>(BAR_COUNT).fill(0);
  return { heights, targets: heights.slice(), drawn: heights.slice(), colours: heights.map(barColor), loop: null };
}

// WebKit paints a box on whole device pixels, so most frames of the easing
// (a quarter of the rest of the way, on bars 16 px high) change nothing on the
// screen; repainting the bars and their glow for them is what costs the web
// process, so a bar's style is written only when its pixels or colour change.
function drawBars(bars: Bars, elements: HTMLCollection, pixelsTall: number): void {
  for (let i = 0; i < BAR_COUNT; i++) {
    const h = bars.heights[i];
    const shown = pixelsTall > 0 ? Math.round(h * pixelsTall) : h;
    const colour = barColor(h);
    if (shown === bars.drawn[i] && colour === bars.colours[i]) continue;
    const style = (elements[i] as HTMLElement).style;
    if (colour !== bars.colours[i]) style.backgroundColor = style.color = colour;
    style.height = `${h * 100}%`;
    bars.drawn[i] = shown;
    bars.colours[i] = colour;
  }
}

function Equalizer({ audioLevel, clock }: { audioLevel: number; clock: FrameClock }) {
  const [bars] = useState(newBars);
  const area = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = area.current;
    // The bar area's height is fixed by the style sheet, so it is read when
    // its box changes (it has none while the window is not laid out yet),
    // never per frame. A new height changes what a whole pixel is: every bar
    // is written again on the next frame.
    let tall = element?.getBoundingClientRect().height ?? 0;
    const resized =
      element && typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => {
            const now = element.getBoundingClientRect().height;
            if (now === tall) return;
            tall = now;
            bars.drawn.fill(Number.NaN);
            bars.loop?.start();
          })
        : null;
    if (element) resized?.observe(element);
    const loop = new FrameLoop(clock, () => {
      const pixelsTall = tall * (globalThis.devicePixelRatio || 1);
      const moving = easeHeights(bars.heights, bars.targets, pixelsTall);
      if (element) drawBars(bars, element.children, pixelsTall);
      return moving;
    });
    bars.loop = loop;
    return () => {
      resized?.disconnect();
      loop.dispose();
    };
  }, [bars, clock]);

  useEffect(() => {
    bars.targets = equalizerTargets(audioLevel, clock.random);
    bars.loop?.start();
  }, [bars, audioLevel, clock]);

  return (
    <div className="equalizer-container">
      <div className="equalizer-bars" ref={area}>
        {BAR_KEYS.map((i) => (
          <div key={i} className="equalizer-bar" style={FIRST_BAR_STYLE} />
        ))}
      </div>
      <span className="equalizer-text">{dbText(audioLevel)}</span>
    </div>
  );
}

function Waveform({ audioLevel, clock }: { audioLevel: number; clock: FrameClock }) {
  const level = levelFraction(audioLevel);
  const levelRef = useRef(level);
  levelRef.current = level;
  const [frame, setFrame] = useState<WaveFrame>(() => ({ path: waveformPath(clock.now(), level, 0, clock.random), pulse: 0 }));

  useEffect(() => {
    let pulse = 0;
    let previous = levelRef.current;
    // The wave follows the clock, so it never settles; it only rests while hidden.
    const loop = new FrameLoop(clock, () => {
      const l = levelRef.current;
      const drawnWith = pulse;
      if (l > 0.8 && previous < 0.8) pulse = 1;
      previous = l;
      pulse = Math.max(0, pulse * 0.95);
      setFrame({ path: waveformPath(clock.now(), l, drawnWith, clock.random), pulse: drawnWith });
      return true;
    });
    loop.start();
    return () => loop.dispose();
  }, [clock]);

  const p = frame.pulse;
  return (
    <div className="waveform-container">
      <svg className="waveform-svg" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
        <path
          d={frame.path}
          fill="none"
          stroke={p > 0.5 ? '#ff6b6b' : levelColor(level)}
          strokeWidth={2 + 2 * p}
          strokeLinecap="round"
          strokeLinejoin="round"
          style={{
            color: p > 0.5 ? '#ff6b6b' : levelColor(level),
            filter: p > 0.3 ? `drop-shadow(0 0 ${8 * p}px currentColor)` : 'none',
            transition: 'filter 0.05s ease-out',
          }}
        />
      </svg>
      <span className="equalizer-text">{dbText(audioLevel)}</span>
    </div>
  );
}

function SimpleBar({ audioLevel }: { audioLevel: number }) {
  const v = levelFraction(audioLevel) * GAIN;
  return (
    <div className="simple-bar-container">
      <div className="simple-bar-track">
        <div className="simple-bar-fill" style={{ width: `${v * 100}%`, backgroundColor: levelColor(v) }} />
      </div>
      <span className="equalizer-text">{dbText(audioLevel)}</span>
    </div>
  );
}

export interface AudioVisualizerProps {
  audioLevel: number;
  isListening: boolean;
  style?: string;
  clock?: FrameClock;
}

export function AudioVisualizer({ audioLevel, isListening, style = 'equalizer', clock = browserClock }: AudioVisualizerProps) {
  if (!isListening) return null;
  if (style === 'waveform') return <Waveform audioLevel={audioLevel} clock={clock} />;
  if (style === 'simple') return <SimpleBar audioLevel={audioLevel} />;
  return <Equalizer audioLevel={audioLevel} clock={clock} />;
}
