// ESLint over the page, its worker, its tests and its benchmark. The
// packages come from the web build's folder (build/web/npm), where the build
// installs them from the lock file.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const npmDir = path.resolve(process.env.ZELVRIN_NPM_DIR || path.join(here, '../build/web/npm'));
const js = createRequire(path.join(npmDir, 'package.json'))('@eslint/js');

const shared = [
  'AbortController', 'Blob', 'console', 'DOMException', 'Error', 'File', 'Map', 'Promise',
  'Set', 'TextDecoder', 'TextEncoder', 'URL', 'clearInterval', 'clearTimeout', 'fetch',
  'performance', 'queueMicrotask', 'setInterval', 'setTimeout', 'structuredClone',
];
const browser = [
  'CustomEvent', 'DataTransfer', 'DragEvent', 'IntersectionObserver', 'MutationObserver',
  'ResizeObserver', 'Worker', 'atob', 'btoa', 'document', 'getComputedStyle', 'location',
  'matchMedia', 'navigator', 'requestAnimationFrame', 'window',
];
const worker = ['importScripts', 'onmessage', 'postMessage', 'self'];
const node = ['Buffer', 'process', 'self'];
const globals = (names) => Object.fromEntries(names.map((name) => [name, 'readonly']));

const rules = {
  ...js.configs.recommended.rules,
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-var': 'error',
  'prefer-const': 'error',
  eqeqeq: ['error', 'always'],
};

export default [
  {
    files: ['page/**/*.js'],
    ignores: ['page/worker.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals([...shared, ...browser]) },
    rules,
  },
  {
    files: ['page/worker.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals([...shared, ...worker]), onmessage: 'writable' } },
    rules,
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'eslint.config.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals([...shared, ...browser, ...node]) },
    rules,
  },
];
