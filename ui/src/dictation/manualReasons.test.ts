import { describe, expect, it } from 'vitest';
import { manualReasonMessage, NO_PASTE_TARGET_MESSAGE, PORTAL_CANNOT_PASTE_MESSAGE } from './manualReasons';

describe('the manual view names why automatic paste is unavailable', () => {
  it.each([
    // Debian 12's portal: no Clipboard interface at all.
    [
      'Clipboard portal is unavailable: No such interface “org.freedesktop.portal.Clipboard” on object at path /org/freedesktop/portal/desktop',
      PORTAL_CANNOT_PASTE_MESSAGE,
    ],
    ['Remote Desktop portal is unavailable: The name org.freedesktop.portal.Desktop was not provided by any .service files', PORTAL_CANNOT_PASTE_MESSAGE],
    // A backend with RemoteDesktop before version 2.
    ['RequestClipboard failed: Invalid state', PORTAL_CANNOT_PASTE_MESSAGE],
    // No window but our own had the focus.
    ['No X11 window was saved as the paste target.', NO_PASTE_TARGET_MESSAGE],
    // The user's own answer, or a paste target: the general message.
    ['Remote Desktop permission was declined: the request was cancelled', null],
    ['Ubuntu did not grant portal clipboard access for automatic paste.', null],
    ['Automatic paste on X11 requires xdotool.', null],
    [null, null],
    ['', null],
  ])('%s', (reason, message) => {
    expect(manualReasonMessage(reason)).toBe(message);
  });
});
