// The host's answer to a model listing, fresh for every call.
export function modelListAnswer() {
  return {
    data: [{
      model: "gpt-5.5",
      displayName: "GPT-5.5",
      hidden: false,
      defaultReasoningEffort: "high",
      supportedReasoningEfforts: [{ reasoningEffort: "high", description: "Deep" }],
    }],
  };
}
