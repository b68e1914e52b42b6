// The page's composition root: the platform object first (the native adapter inside the
// application, else the development preview adapter), then everything else in app-root.js.
import { createPlatform, shellApi } from './platform/native.js';
import { startApp } from './app-root.js';

const adapter = shellApi() ? { createPlatform } : await import('/__preview__/platform.js');
await startApp(await adapter.createPlatform());
