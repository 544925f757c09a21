// Terminates TLS for a test server: accepts TLS connections on 127.0.0.1 with the given key and
// certificate and pipes each one to the plain HTTP server on the backend port. It tells its own
// port on the control connection and ends when that connection closes.
'use strict';
const fs = require('fs');
const net = require('net');
const tls = require('tls');

const [controlPort, backendPort, keyFile, certificateFile] = process.argv.slice(2);

const server = tls.createServer(
  { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certificateFile) },
  (client) => {
    const backend = net.connect(Number(backendPort), '127.0.0.1');
    const end = () => {
      client.destroy();
      backend.destroy();
    };
    client.pipe(backend);
    backend.pipe(client);
    for (const socket of [client, backend]) {
      socket.on('error', end);
      socket.on('close', end);
    }
  });
server.on('tlsClientError', () => {});

server.listen(0, '127.0.0.1', () => {
  const control = net.connect(Number(controlPort), '127.0.0.1', () => {
    control.write(`${server.address().port}\n`);
  });
  const quit = () => process.exit(0);
  control.on('close', quit);
  control.on('error', quit);
});
