import { invoke } from './ipc';

export function readText(): Promise<string> {
  return invoke<string>('plugin:clipboard-manager|read_text');
}
export function writeText(text: string, opts?: { label?: string }): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { label: opts?.label ?? null, text });
}
