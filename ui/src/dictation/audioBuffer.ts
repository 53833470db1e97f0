// Audio held while the speech service is not ready yet. Bounded, so a service
// that never answers cannot make the page hoard audio: the oldest goes first.

export const AUDIO_BUFFER_MAX_BYTES = 160000; // five seconds of 16 kHz mono 16-bit

export class BoundedAudioBuffer {
  private packets: Uint8Array[] = [];
  private bufferedBytes = 0;
  private droppedPackets = 0;
  private droppedBytes = 0;

  constructor(readonly maxBytes: number = AUDIO_BUFFER_MAX_BYTES) {
    if (!Number.isSafeInteger(maxBytes) || maxBytes <= 0) {
      throw new Error('BoundedAudioBuffer maxBytes must be a positive integer');
    }
  }

  get byteLength(): number {
    return this.bufferedBytes;
  }
  get packetCount(): number {
    return this.packets.length;
  }
  get droppedPacketCount(): number {
    return this.droppedPackets;
  }
  get droppedByteCount(): number {
    return this.droppedBytes;
  }

  push(packet: Uint8Array): boolean {
    if (packet.byteLength > this.maxBytes) {
      this.recordDrop(packet.byteLength);
      return false;
    }
    while (this.packets.length > 0 && this.bufferedBytes + packet.byteLength > this.maxBytes) {
      const oldest = this.packets.shift()!;
      this.bufferedBytes -= oldest.byteLength;
      this.recordDrop(oldest.byteLength);
    }
    this.packets.push(packet);
    this.bufferedBytes += packet.byteLength;
    return true;
  }

  /** Every held packet, oldest first; the buffer is left empty. */
  drain(): Uint8Array[] {
    const out = this.packets;
    this.packets = [];
    this.bufferedBytes = 0;
    return out;
  }

  clear(): void {
    this.packets = [];
    this.bufferedBytes = 0;
  }

  private recordDrop(bytes: number): void {
    this.droppedPackets += 1;
    this.droppedBytes += bytes;
  }
}
