import { invoke } from './ipc';

/** Opens a URL in the default browser, within the page's opener scope. */
export function openUrl(url: string, openWith?: string): Promise<void> {
  return invoke('plugin:opener|open_url', openWith === undefined ? { url } : { url, with: openWith });
}
