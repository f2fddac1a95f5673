// Lint for the JavaScript of the page, the tools, the tests and the benchmarks: ESLint's
// recommended rules, each folder with the globals of where its code runs.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['ui/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['tools/**/*.{js,mjs}', 'tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'],
    languageOptions: { globals: globals.node },
  },
  // The tests that drive a page hand it functions (page.evaluate, init scripts) that run there, so
  // they see the browser's globals beside Node's.
  {
    files: [
      'tests/page/**/*.mjs',
      'tests/lobby/a11y.test.mjs',
      'tests/lobby/view*.test.mjs',
      'tests/lobby/support/view-browser.mjs',
      'tests/support/a11y.mjs',
    ],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
