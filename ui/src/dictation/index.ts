// The page's dictation engine and its pure parts.
export * from './controller';
export * from './lifecycle';
export * from './waiters';
export * from './audioBuffer';
export * from './transcript';
export * from './styleCommands';
export * from './replyContext';
export * from './placement';
export * from './speechSocket';
export type * from './ports';
export { realTimers } from './ports';
export { useDictationState } from './useDictationState';
