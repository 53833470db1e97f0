// Values fixed when the page is built, from config/app.json (the same text the
// native side compiles in).
declare const __ZOLAN_CONFIG__: {
  productName: string;
  identifier: string;
  version: string;
  backendUrl: string;
  webSiteUrl: string;
  repoUrl: string;
};

export const PRODUCT_NAME = __ZOLAN_CONFIG__.productName;
export const APP_IDENTIFIER = __ZOLAN_CONFIG__.identifier;
export const APP_VERSION = __ZOLAN_CONFIG__.version;
export const BACKEND_URL = __ZOLAN_CONFIG__.backendUrl;
export const WEB_SITE_URL = __ZOLAN_CONFIG__.webSiteUrl;
export const REPO_URL = __ZOLAN_CONFIG__.repoUrl;
