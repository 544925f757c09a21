// The page's first script: it records whether the bridge's hooks were there before any of the
// page's own code ran, and fetches a model list at once, as Codex does on start.
(() => {
  const json = Response.prototype.json;
  window.__fixtureFirstScript = {
    version: window.__halcyraCodexVarevoInstalled || null,
    mode: window.__halcyraCodexVarevoMode || null,
    locale: !!window.__halcyraChineseLocaleStatus,
    jsonHooked: !!(json && json.__halcyraOriginalJson),
    language: navigator.language,
  };
  const list = { models: [{ model: "gpt-5.5", displayName: "GPT-5.5", hidden: false }], defaultModel: null };
  window.__fixtureFirstModels = fetch("/echo", { method: "POST", body: JSON.stringify(list) })
    .then((answer) => answer.json())
    .then((answer) => answer.models.map((item) => item.model));
})();
