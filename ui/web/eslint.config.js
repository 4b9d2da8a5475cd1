import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: { ecmaVersion: 2025, sourceType: 'module', globals: { ...globals.browser } },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  { files: ['build.mjs', 'test/**', 'eslint.config.js'], languageOptions: { globals: { ...globals.node } } },
  // The bridge's page half runs as a classic script in any engine the shell hosts.
  {
    files: ['src/bridge/**'],
    languageOptions: { ecmaVersion: 2015, sourceType: 'script', globals: { ...globals.browser, ...globals.es2015 } },
  },
];
