// The entry chunk: it names the host-config chunk, which is only loaded on demand.
export const lazyChunks = ["./assets/use-host-config-fixture.js"];
window.__fixtureModulesReady = true;
