// A Node app that updates itself through the npm package.
//   node main.js update ARCHIVE SHA256 JOURNAL OUT   starts the relay, then exits
//   node main.js check JOURNAL OUT                    reads what the last update did
// Each writes its result to OUT as JSON, with the version it runs.
'use strict';
const fs = require('fs');
const path = require('path');
const { startRelay, readLastUpdate } = require('quarnel-updater');

const [mode, ...args] = process.argv.slice(2);
const out = args[args.length - 1];
const version = fs.readFileSync(path.join(__dirname, 'version.txt'), 'utf8').trim();

if (mode === 'update') {
  const [archive, sha256, journal] = args;
  const r = startRelay({
    archive,
    sha256,
    journal,
    installation: __dirname,
    relaunch: path.join(__dirname, 'SampleApp.exe'),
  });
  fs.writeFileSync(out, JSON.stringify({ version, ...r }));
  // Started: quit at once, so that the relay can install the update.
  process.exit(r.ok ? 0 : 1);
} else if (mode === 'check') {
  const u = readLastUpdate(args[0]);
  fs.writeFileSync(out, JSON.stringify({ version, ...u }));
} else {
  process.exit(2);
}
