// The microphone's packets on their way to the speech service: each "audio-data"
// packet is sent as it arrives once the service has answered the start, held in
// a bounded buffer until then (or while the socket reconnects), and dropped
// when no dictation listens. Only the first packet and every 200th write a
// diagnostic line, so the path stays cheap at fifty packets a second.
import { AUDIO_BUFFER_MAX_BYTES, BoundedAudioBuffer } from './audioBuffer';

export const AUDIO_DIAGNOSTIC_PERIOD = 200;

export interface AudioForwardDeps {
  speech: { readonly connected: boolean; send(event: string, ...args: unknown[]): boolean };
  /** The dictation takes audio (the listening flag). */
  listening(): boolean;
  /** The service answered "flux:started" for this session. */
  sessionReady(): boolean;
  diagnostic(message: string): void;
}

export class AudioForward {
  private buffer = new BoundedAudioBuffer(AUDIO_BUFFER_MAX_BYTES);
  private count = 0;

  constructor(private readonly deps: AudioForwardDeps) {}

  /** "audio-data" events since the last start. */
  get packetCount(): number {
    return this.count;
  }

  get bufferedPackets(): number {
    return this.buffer.packetCount;
  }

  /** A new dictation: a new buffer (its drop counters start at 0) and a new count. */
  reset(): void {
    this.buffer = new BoundedAudioBuffer(AUDIO_BUFFER_MAX_BYTES);
    this.count = 0;
  }

  /** Forgets held audio; the counters stay. */
  clear(): void {
    this.buffer.clear();
  }

  onPacket(payload: unknown): void {
    const { speech, diagnostic } = this.deps;
    const n = ++this.count;
    const length = Array.isArray(payload) || payload instanceof Uint8Array ? payload.length : 0;
    const connected = speech.connected;
    const listening = this.deps.listening();
    const ready = this.deps.sessionReady();
    if (n === 1) {
      diagnostic(`First audio packet bytes=${length} socketConnected=${connected} isListening=${listening} socketReady=${ready}`);
    } else if (n % AUDIO_DIAGNOSTIC_PERIOD === 0) {
      diagnostic(`Audio packet count=${n}`);
    }
    const bytes = () => (payload instanceof Uint8Array ? payload : Uint8Array.from(Array.isArray(payload) ? payload : []));
    if (connected && listening) {
      const packet = bytes();
      if (ready) speech.send('flux:audio', packet);
      else {
        this.buffer.push(packet);
        if (n === 1) diagnostic('Buffering first audio packet until flux session is ready');
      }
    } else if (listening) {
      this.buffer.push(bytes());
      if (n === 1) diagnostic('Buffering first audio packet because socket is not connected');
    } else if (n === 1) {
      diagnostic(`First audio packet not sent socketConnected=${connected} isListening=${listening}`);
    }
    if (this.buffer.droppedPacketCount > 0 && n % AUDIO_DIAGNOSTIC_PERIOD === 0) {
      diagnostic(
        `Audio buffer droppedPackets=${this.buffer.droppedPacketCount} droppedBytes=${this.buffer.droppedByteCount} bufferedBytes=${this.buffer.byteLength}`,
      );
    }
  }

  /** Sends what was held, oldest first, once the socket is connected. */
  flush(): void {
    if (this.buffer.packetCount === 0 || !this.deps.speech.connected) return;
    for (const packet of this.buffer.drain()) this.deps.speech.send('flux:audio', packet);
  }
}
