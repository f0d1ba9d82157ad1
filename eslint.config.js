// Lint for the browser client and its tests: the recommended rules, plus the
// few that catch the faults a plain-JS client meets most (undeclared globals,
// unused names, loose equality, reassigned bindings).
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["node_modules/", "build*/", "data/", "test-results/"] },
  js.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser },
    },
    rules: {
      eqeqeq: ["error", "always", { null: "ignore" }],
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      "prefer-const": "error",
      "no-var": "error",
    },
  },
  {
    files: ["tests/**/*.mjs", "eslint.config.js"],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Helpers that node runs for the C++ tests (the S3 server's launcher).
    files: ["tests/**/*.cjs"],
    languageOptions: { sourceType: "commonjs", globals: { ...globals.node } },
  },
];
