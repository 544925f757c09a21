// An entry chunk without any app-server client.
export const routes = { home: "/", settings: "/settings" };
export function start() { return "started"; }
window.__fixtureModulesReady = true;
