// The page's logger. Only failures are written (to the console's error
// stream); the other levels exist so call sites can say what they would log
// without making the console noisy in the shipped program.
export interface Logger {
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

const quiet = () => {};

export const logger: Logger = {
  debug: quiet,
  info: quiet,
  log: quiet,
  warn: quiet,
  error: (...args: unknown[]) => console.error(...args),
};
