// Renderer bridge of Halcyra Codex Varevo, run in every Codex renderer page through DevTools.
// It offers the relay's models in Codex's model picker, shows the interface in Simplified
// Chinese, and shows generated images inside the conversation and the progress of the local
// proxy's current request. It reports what it did in globals that the Varevo reads back.
//
// Inputs, set before the script runs: window.__HALCYRA_LOCALIZATION_ONLY__ (true: only the
// Chinese interface), __HALCYRA_INJECT_MODELS__, __HALCYRA_INJECT_DEFAULT__ and
// __HALCYRA_PROXY_TOKEN__ (the proxy's access token for its /halcyra/ routes). Tests may also set
// __HALCYRA_PROXY_ORIGIN__ (another loopback origin for the proxy) and __HALCYRA_TIMINGS__
// (shorter values for the named waits below).
//
// Nothing from Codex or the proxy is ever parsed as HTML: elements are built with createElement,
// textContent and setAttribute, and image and download addresses are used only when they are
// http(s) or data:image/ addresses. Every hook catches its own failures, so that a change in
// Codex's internals makes a hook do nothing rather than break the page.
(() => {
  "use strict";

  // ---------------------------------------------------------------------------------------------
  // Prologue and install guard
  // ---------------------------------------------------------------------------------------------

  const VERSION = "@VAREVO_VERSION@";
  const mode = window.__HALCYRA_LOCALIZATION_ONLY__ === true ? "localization" : "relay";

  function attempt(action, fallback) {
    try {
      return action();
    } catch (error) {
      return fallback;
    }
  }

  function textOf(value) {
    return typeof value === "string" ? value : "";
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function hasOwn(object, name) {
    return Object.prototype.hasOwnProperty.call(object, name);
  }

  function randomHex() {
    const bytes = new Uint8Array(8);
    if (!attempt(() => (crypto.getRandomValues(bytes), true), false)) {
      for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    }
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }

  function sleep(milliseconds) {
    return new Promise((resolve) => setTimeout(resolve, milliseconds));
  }

  function readTimings(defaults) {
    const overrides = window.__HALCYRA_TIMINGS__;
    const result = Object.assign({}, defaults);
    if (!isObject(overrides)) return result;
    for (const name of Object.keys(defaults)) {
      const value = overrides[name];
      if (typeof value === "number" && Number.isFinite(value) && value >= 0) result[name] = value;
    }
    return result;
  }

  // Every wait of the script, in milliseconds.
  const timings = readTimings({
    refreshDelay: 50, // coalesced refresh and measurement
    refreshInterval: 1000,
    documentPoll: 50, // waiting for the body
    requestIdLifetime: 30000, // pending model-list requests
    hostWait: 6000, // waiting for Codex's renderer-to-host channel
    hostPoll: 50,
    settingAnswer: 5000,
    settingRetry: 1500,
    settingRetryWindow: 120000,
    flagInterval: 100,
    flagLifetime: 120000,
    focusDelay: 250,
    downloadLabel: 1800,
    downloadRevoke: 30000,
  });

  function normalizedModels(input) {
    const names = [];
    if (!Array.isArray(input)) return names;
    for (const item of input) {
      if (typeof item !== "string") continue;
      const name = item.trim();
      if (name && !names.includes(name)) names.push(name);
    }
    return names;
  }

  function publishModelGlobals() {
    const names = normalizedModels(window.__HALCYRA_INJECT_MODELS__);
    const given = window.__HALCYRA_INJECT_DEFAULT__;
    window.__halcyraCodexModels = names;
    window.__halcyraCodexDefaultModel = typeof given === "string" && given ? given : names[0] || "";
  }

  // The model globals are read at the moment of use, so that a repeated injection into the same
  // document changes what later hooks add.
  function currentNames() {
    const names = window.__halcyraCodexModels;
    return Array.isArray(names) ? names : [];
  }

  function currentDefault() {
    return textOf(window.__halcyraCodexDefaultModel);
  }

  function whenDocumentRoot(callback) {
    const root = document.body || document.documentElement;
    if (root) {
      attempt(() => callback(root));
      return;
    }
    setTimeout(() => whenDocumentRoot(callback), timings.documentPoll);
  }

  // Runs `action` once, `delay` ms after the first of any number of requests.
  function coalesced(action, delay) {
    let pending = false;
    return function request() {
      if (pending) return;
      pending = true;
      setTimeout(() => {
        pending = false;
        attempt(action);
      }, delay);
    };
  }

  publishModelGlobals();
  if (window.__halcyraCodexVarevoInstalled === VERSION && window.__halcyraCodexVarevoMode === mode) {
    if (typeof window.__halcyraCodexVarevoRefresh === "function") attempt(() => window.__halcyraCodexVarevoRefresh());
    return;
  }
  window.__halcyraCodexVarevoInstalled = VERSION;
  window.__halcyraCodexVarevoMode = mode;

