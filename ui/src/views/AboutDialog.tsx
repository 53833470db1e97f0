// The about card: product, version, and the two pages it links to.
import { ExternalLink, X } from 'lucide-react';
import { openUrl as bridgeOpenUrl } from '../bridge/opener';
import { APP_VERSION, PRODUCT_NAME, REPO_URL, WEB_SITE_URL } from '../config';
import { logger } from '../services/logger';

export const BRAND = 'Talvoro';

export interface AboutDialogProps {
  isOpen: boolean;
  onClose: () => void;
  openUrl?: (url: string) => Promise<void>;
}

export function AboutDialog({ isOpen, onClose, openUrl = bridgeOpenUrl }: AboutDialogProps) {
  if (!isOpen) return null;

  const open = (url: string, failure: string) => {
    // The default browser: no opener program is named.
    openUrl(url).catch((e) => logger.error(failure, e));
  };

  return (
    <div className="about-dialog-overlay" onClick={onClose}>
      <div className="about-dialog" role="dialog" aria-modal="true" aria-labelledby="about-dialog-title" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="about-close-btn" aria-label="Close" onClick={onClose}>
          <X className="w-4 h-4" aria-hidden="true" />
        </button>
        <div className="about-logo">
          <div className="about-icon">{BRAND[0].toUpperCase()}</div>
        </div>
        <h2 className="about-title" id="about-dialog-title">
          {PRODUCT_NAME}
        </h2>
        <p className="about-version">Version {APP_VERSION}</p>
        <p className="about-description">
          Voice-to-text dictation with AI-powered styling. Press your hotkey anywhere to start dictating.
        </p>
        <div className="about-links">
          <button type="button" className="about-link" onClick={() => open(WEB_SITE_URL, '[AboutDialog] Failed to open website:')}>
            <ExternalLink className="w-4 h-4" aria-hidden="true" />
            Website
          </button>
          <button type="button" className="about-link" onClick={() => open(REPO_URL, '[AboutDialog] Failed to open GitHub:')}>
            <ExternalLink className="w-4 h-4" aria-hidden="true" />
            GitHub
          </button>
        </div>
      </div>
    </div>
  );
}
