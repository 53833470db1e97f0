// The speech channel's Socket.IO client: namespace "/flux-speech" on the
// service backend, default path. The access token travels only in the
// handshake's auth object, never in the URL, so it stays out of server logs.
import { io } from 'socket.io-client';
import type { SpeechSocketFactory, SpeechSocketLike, SpeechSocketOptions } from './ports';

export const SPEECH_NAMESPACE = '/flux-speech';

export function speechSocketUrl(backendUrl: string): string {
  return `${backendUrl.replace(/\/+$/, '')}${SPEECH_NAMESPACE}`;
}

export function speechSocketOptions(token: string): SpeechSocketOptions {
  return {
    transports: ['websocket', 'polling'],
    auth: { token: token.trim() },
    reconnection: true,
    reconnectionAttempts: 5,
    reconnectionDelay: 1000,
    timeout: 20000,
    autoConnect: false,
    // Each socket owns its connection, so dropping an old token's socket
    // really closes it instead of sharing a cached manager.
    forceNew: true,
  };
}

export const createSpeechSocket: SpeechSocketFactory = (url, options) => io(url, options) as unknown as SpeechSocketLike;
