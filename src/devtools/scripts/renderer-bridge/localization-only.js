  // ---------------------------------------------------------------------------------------------
  // Localization-only branch
  // ---------------------------------------------------------------------------------------------

  if (mode === "localization") {
    window.__halcyraCodexVarevoRefresh = measure;
    whenDocumentRoot((root) => {
      new MutationObserver(coalesced(measure, timings.refreshDelay)).observe(root, { childList: true, subtree: true });
      setInterval(() => attempt(measure), timings.refreshInterval);
      measure();
    });
    return;
  }

