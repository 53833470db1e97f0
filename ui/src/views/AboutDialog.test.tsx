// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { REPO_URL, WEB_SITE_URL } from '../config';
import { AboutDialog } from './AboutDialog';
import { bareDomain } from './BrandingFooter';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('opens the two pages in the default browser; a refusal stays on the console and the card stays', async () => {
  const errors: unknown[][] = [];
  vi.spyOn(console, 'error').mockImplementation((...a) => void errors.push(a));
  const opened: string[] = [];
  const openUrl = vi.fn(async (url: string) => {
    opened.push(url);
    if (url === REPO_URL) throw `Not allowed to open url ${url}`;
  });
  const onClose = vi.fn();
  render(<AboutDialog isOpen onClose={onClose} openUrl={openUrl} />);
  expect(screen.getByText('Version 0.2.0-beta.2')).toBeTruthy();
  expect(document.querySelector('.about-icon')!.textContent).toBe('T');

  await act(async () => fireEvent.click(screen.getByText('Website')));
  await act(async () => fireEvent.click(screen.getByText('GitHub')));
  expect(opened).toEqual([WEB_SITE_URL, REPO_URL]);
  expect(openUrl.mock.calls.every((c) => c.length === 1)).toBe(true);
  expect(errors).toEqual([['[AboutDialog] Failed to open GitHub:', `Not allowed to open url ${REPO_URL}`]]);

  fireEvent.click(document.querySelector('.about-dialog')!);
  expect(onClose).not.toHaveBeenCalled();
  fireEvent.click(document.querySelector('.about-dialog-overlay')!);
  fireEvent.click(screen.getByLabelText('Close'));
  expect(onClose).toHaveBeenCalledTimes(2);
});

it.each([
  ['https://www.maker.example', 'maker.example'],
  ['https://talvoro.example', 'example'],
  ['http://localhost:47832', 'localhost'],
])('the footer names %s as %s', (url, domain) => {
  expect(bareDomain(url)).toBe(domain);
});
