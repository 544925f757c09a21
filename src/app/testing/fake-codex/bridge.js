// Stand-in for the renderer bridge script in the launch tests. It publishes what the launch
// flows, the upkeep and the image delivery read (bridge status, locale status, the image entry
// point), keeps the inputs it was given in window.__halcyraInjected for the tests, and settles
// Codex's language setting through the renderer-to-host channel: a setting other than "zh-CN" is
// changed and reported as needing one restart.
(() => {
  const models = Array.isArray(window.__HALCYRA_INJECT_MODELS__) ? window.__HALCYRA_INJECT_MODELS__ : [];
  const runs = ((window.__halcyraInjected && window.__halcyraInjected.runs) || 0) + 1;
  window.__halcyraInjected = {
    runs,
    models,
    defaultModel: window.__HALCYRA_INJECT_DEFAULT__,
    localizationOnly: window.__HALCYRA_LOCALIZATION_ONLY__ === true,
    token: window.__HALCYRA_PROXY_TOKEN__ === undefined ? null : window.__HALCYRA_PROXY_TOKEN__,
  };
  window.__halcyraCodexVarevoInstalled = "1.5.1";
  window.__halcyraCodexDefaultModel = window.__HALCYRA_INJECT_DEFAULT__;

  let locale = window.__standInLocale || {
    installed: true, active: false, officialSetting: false, fallbackInstalled: false, restartRequired: false,
    translated: 0, visibleChinese: 0, visibleEnglish: 0, mode: "pending", error: "",
  };
  const beat = () => {
    const now = Date.now();
    window.__standInLocale = locale;
    window.__halcyraCodexVarevoStatus = { installed: true, models: models.length, heartbeat: now };
    window.__halcyraChineseLocaleStatus = Object.assign({}, locale, { heartbeat: now });
  };
  window.__halcyraAcceptProxyImages = (images) => {
    window.__acceptedImages = (window.__acceptedImages || []).concat(images);
    return window.__acceptedImages.length;
  };

  const exchange = (method, params) =>
    new Promise((resolve, reject) => {
      const requestId = crypto.randomUUID();
      const timer = setTimeout(() => {
        removeEventListener("message", onAnswer);
        reject(new Error("locale setting timeout"));
      }, 5000);
      const onAnswer = (event) => {
        const data = event.data;
        if (!data || data.type !== "fetch-response" || data.requestId !== requestId) return;
        clearTimeout(timer);
        removeEventListener("message", onAnswer);
        if (data.responseType !== "success") return reject(new Error(data.error || "locale setting failed"));
        resolve(JSON.parse(data.bodyJsonString));
      };
      addEventListener("message", onAnswer);
      window.electronVarevo.sendMessageFromView({
        type: "fetch", requestId, method: "POST", url: "vscode://codex/" + method, body: JSON.stringify({ params }),
      });
    });

  const settleLocale = async () => {
    // At the start of a document the page has not offered its channel yet.
    while (!window.electronVarevo) await new Promise((resolve) => setTimeout(resolve, 50));
    try {
      const current = await exchange("get-setting", { key: "localeOverride" });
      const counts = { translated: 12, visibleChinese: 5, visibleEnglish: 0 };
      if (current.value === "zh-CN") {
        locale = Object.assign({}, locale, counts, { active: true, officialSetting: true, restartRequired: false, mode: "official" });
      } else {
        await exchange("set-setting", { key: "localeOverride", value: "zh-CN" });
        locale = Object.assign({}, locale, counts, { active: true, officialSetting: true, restartRequired: true, mode: "official-updated" });
      }
    } catch (error) {
      locale = Object.assign({}, locale, { error: String(error.message || error) });
    }
    beat();
  };

  if (!window.__standInLocaleStarted) {
    window.__standInLocaleStarted = true;
    settleLocale();
  }
  beat();
  clearInterval(window.__standInTimer);
  window.__standInTimer = setInterval(beat, 1000);
})();
