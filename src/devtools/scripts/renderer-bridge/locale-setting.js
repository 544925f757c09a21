  // ---------------------------------------------------------------------------------------------
  // Locale installer (both modes)
  // ---------------------------------------------------------------------------------------------

  const LOCALE = "zh-CN";
  const LANGUAGES = Object.freeze(["zh-CN", "zh", "en-US", "en"]);
  const RESTART_MARKER = "halcyra.locale.process-restart.v1";
  const RELOAD_MARKER = "halcyra.locale.reload";
  const I18N_CONFIG = "72216192";
  const HAN = /[\u3400-\u9fff]/;

  // Conversation text, prompts, editors, code and terminals, and the bridge's own elements.
  const EXCLUDED_CONTENT = [
    "[data-testid='conversation-turn']", "[data-testid*='message']", "[data-message-author-role]", "article", "pre",
    "code", "textarea", "[contenteditable='true']", ".monaco-editor", ".xterm", "[role='textbox']",
    "[data-halcyra-image-key]", "[data-halcyra-image-tray]", "[data-halcyra-request-activity]",
  ].join(", ");

  const INTERFACE_SURFACES = [
    "button", "a", "label", "nav", "aside", "header", "main", "[role='menu']", "[role='menuitem']", "[role='tab']",
    "[role='dialog']", "[role='navigation']", "[data-testid*='sidebar']", "[data-testid*='settings']",
    "[data-testid*='composer']",
  ].join(", ");

  const TRANSLATED_ATTRIBUTES = ["aria-label", "title", "placeholder"];

  const DICTIONARY = new Map(Object.entries(@VAREVO_CHINESE_DICTIONARY@));

  const localeStatus = {
    installed: true,
    active: false,
    officialSetting: false,
    fallbackInstalled: false,
    restartRequired: false,
    translated: 0,
    mode: "starting",
    error: "",
    heartbeat: Date.now(),
  };

  let fallbackObserver = null;
  let translatedTotal = 0;

  function mergeLocale(update) {
    Object.assign(localeStatus, update, { heartbeat: Date.now() });
  }

  function storage(name) {
    return attempt(() => window[name], null);
  }

  function storeItem(area, key, value) {
    attempt(() => storage(area).setItem(key, value));
  }

  function removeItem(area, key) {
    attempt(() => storage(area).removeItem(key));
  }

  // Language signals.

  function applyDocumentLanguage() {
    attempt(() => document.documentElement.setAttribute("lang", LOCALE));
  }

  function applyNavigatorLanguages() {
    const getters = {
      language: { configurable: true, get: () => LOCALE },
      languages: { configurable: true, get: () => LANGUAGES },
    };
    try {
      Object.defineProperties(Navigator.prototype, getters);
    } catch (error) {
      attempt(() => Object.defineProperties(navigator, getters));
    }
  }

  // The official setting, through Codex's renderer-to-host channel.

  function failureText(error) {
    let message = "";
    if (typeof error === "string") message = error;
    else if (error && typeof error.message === "string") message = error.message;
    return Array.from(message || "locale setting failed").slice(0, 160).join("");
  }

  function waitForHost() {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      const check = () => {
        const host = window.electronVarevo;
        if (host && typeof host.sendMessageFromView === "function") resolve(host);
        else if (Date.now() - started >= timings.hostWait) reject(new Error("electron bridge unavailable"));
        else setTimeout(check, timings.hostPoll);
      };
      check();
    });
  }

  function hostRequestId() {
    const uuid = attempt(() => (typeof crypto.randomUUID === "function" ? crypto.randomUUID() : ""), "");
    return uuid || "halcyra-locale-" + Date.now() + "-" + randomHex();
  }

  function hostRequest(host, method, params) {
    return new Promise((resolve, reject) => {
      const requestId = hostRequestId();
      let timer = 0;
      const finish = () => {
        clearTimeout(timer);
        window.removeEventListener("message", onAnswer);
      };
      const fail = (error) => {
        finish();
        reject(error);
      };
      function onAnswer(event) {
        const data = attempt(() => event.data, null);
        if (!isObject(data) || data.type !== "fetch-response" || data.requestId !== requestId) return;
        finish();
        if (data.responseType !== "success") {
          reject(new Error(failureText(data.error)));
          return;
        }
        try {
          resolve(JSON.parse(data.bodyJsonString));
        } catch (error) {
          reject(error);
        }
      }
      window.addEventListener("message", onAnswer);
      timer = setTimeout(() => fail(new Error("locale setting timeout")), timings.settingAnswer);
      try {
        const sent = host.sendMessageFromView({
          type: "fetch",
          requestId,
          method: "POST",
          url: "vscode://codex/" + method,
          body: JSON.stringify({ params }),
        });
        if (sent && typeof sent.then === "function") sent.then(null, fail);
      } catch (error) {
        fail(error);
      }
    });
  }

  async function settleOfficialSetting() {
    const host = await waitForHost();
    const current = await hostRequest(host, "get-setting", { key: "localeOverride" });
    if (isObject(current) && current.value === LOCALE) {
      removeItem("localStorage", RESTART_MARKER);
      mergeLocale({
        officialSetting: true,
        restartRequired: false,
        mode: fallbackObserver ? "official+fallback" : "official",
        error: "",
      });
      removeItem("sessionStorage", RELOAD_MARKER);
      return;
    }
    await hostRequest(host, "set-setting", { key: "localeOverride", value: LOCALE });
    storeItem("localStorage", RESTART_MARKER, String(Date.now()));
    mergeLocale({ officialSetting: true, restartRequired: true, mode: "official-updated", error: "" });
  }

  async function exchangeOfficialSetting() {
    const firstAttempt = Date.now();
    for (;;) {
      try {
        await settleOfficialSetting();
        return;
      } catch (error) {
        mergeLocale({ error: failureText(error) });
      }
      if (Date.now() - firstAttempt >= timings.settingRetryWindow) return;
      await sleep(timings.settingRetry);
    }
  }

