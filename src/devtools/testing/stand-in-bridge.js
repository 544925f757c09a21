// Stand-in for the renderer bridge script in tests: it publishes the globals that the health and
// locale checks read, counts its runs per document and keeps the images handed to it. A page
// whose address mentions "fallback" reports only the fallback translation; any other reports the
// official language setting.
(() => {
  window.__standInRuns = (window.__standInRuns || 0) + 1;
  const models = Array.isArray(window.__HALCYRA_INJECT_MODELS__) ? window.__HALCYRA_INJECT_MODELS__ : [];
  const official = !location.href.includes("fallback");
  window.__halcyraCodexVarevoInstalled = "@VAREVO_VERSION@";
  window.__halcyraCodexVarevoMode = window.__HALCYRA_LOCALIZATION_ONLY__ === true ? "localization" : "relay";
  window.__halcyraCodexModels = models;
  window.__halcyraCodexDefaultModel = window.__HALCYRA_INJECT_DEFAULT__;
  const beat = () => {
    const now = Date.now();
    window.__halcyraCodexVarevoStatus = { installed: true, models: models.length, heartbeat: now };
    window.__halcyraChineseLocaleStatus = {
      installed: true,
      active: true,
      officialSetting: official,
      fallbackInstalled: true,
      restartRequired: false,
      mode: official ? "official" : "fallback",
      heartbeat: now,
    };
  };
  window.__halcyraAcceptProxyImages = (images) => {
    window.__acceptedImages = (window.__acceptedImages || []).concat(images);
    return window.__acceptedImages.length;
  };
  beat();
  clearInterval(window.__standInTimer);
  window.__standInTimer = setInterval(beat, 1000);
})();
