  // Progress of the proxy's current request.

  const PILL_STYLE = "position:fixed;left:50%;transform:translateX(-50%);bottom:92px;z-index:2147483642;" +
    "pointer-events:none;box-sizing:border-box;max-width:min(520px, calc(100vw - 32px));padding:8px 13px;" +
    "border-radius:999px;border:1px solid rgba(128,128,128,0.28);" +
    "background:color-mix(in srgb, Canvas 92%, transparent);color:CanvasText;" +
    "box-shadow:0 6px 24px rgba(0,0,0,0.16);font:12px system-ui,-apple-system,'Segoe UI',sans-serif;" +
    "white-space:nowrap;overflow:hidden;text-overflow:ellipsis;" +
    "backdrop-filter:blur(12px);-webkit-backdrop-filter:blur(12px);";

  let latestActivity = null;
  let activityPollInFlight = false;

  function activityText(activity) {
    const given = textOf(activity.model).trim();
    const model = !given ? "模型" : /grok/i.test(given) ? "Grok" : given;
    const elapsed = Number(activity.elapsed_ms);
    const seconds = Number.isFinite(elapsed) ? Math.max(0, Math.floor(elapsed / 1000)) : 0;
    let middle = " 正在分析 · ";
    if (activity.stage === "tool") middle = " 正在执行文件工具 · ";
    else if (activity.stage === "streaming") middle = " 正在返回结果 · ";
    else if (seconds >= 45) middle = " 仍在处理，正在等待首次响应 · ";
    return model + middle + seconds + "秒";
  }

  function renderActivity() {
    let pill = document.querySelector("[data-halcyra-request-activity]");
    if (!isObject(latestActivity) || latestActivity.active !== true) {
      if (pill) pill.remove();
      return;
    }
    if (!pill) {
      const parent = document.body;
      if (!parent) return;
      pill = element("div", { "data-halcyra-request-activity": "true", role: "status", "aria-live": "polite" }, PILL_STYLE);
      parent.appendChild(pill);
    }
    const text = activityText(latestActivity);
    if (pill.textContent !== text) pill.textContent = text;
  }

  async function pollActivity() {
    if (activityPollInFlight) return;
    activityPollInFlight = true;
    try {
      latestActivity = await proxyJSON(proxyURL("/halcyra/activity"));
    } catch (error) {
      latestActivity = null;
    } finally {
      activityPollInFlight = false;
    }
    attempt(renderActivity);
  }

  // The refresh loop and the bridge status.

  let previousConversationKey = "";

  function publishStatus() {
    window.__halcyraCodexVarevoStatus = {
      installed: true,
      models: currentNames().length,
      defaultModel: currentDefault(),
      appServerPatched: window.__halcyraAppServerPatched === true,
      appServerPatchDisabled,
      heartbeat: Date.now(),
    };
  }

  function refresh() {
    const conversationKey = attempt(currentConversationKey, "");
    if (previousConversationKey.startsWith("draft:") && conversationKey.startsWith("thread:")) {
      attempt(() => rebindDraft(previousConversationKey, conversationKey));
    }
    previousConversationKey = conversationKey;
    attempt(measure);
    attempt(patchStatsig);
    attempt(cleanSidebar);
    pollActivity();
    pollImages();
    attempt(renderCards);
    patchAppServer().catch(() => {});
    publishStatus();
  }

  installResponseHook();
  installMessageHooks();
  window.__halcyraAcceptProxyImages = acceptProxyImages;
  const requestRefresh = coalesced(refresh, timings.refreshDelay);
  window.__halcyraCodexVarevoRefresh = requestRefresh;
  whenDocumentRoot((root) => new MutationObserver(() => requestRefresh()).observe(root, { childList: true, subtree: true }));
  setInterval(requestRefresh, timings.refreshInterval);
  requestRefresh();
})();
