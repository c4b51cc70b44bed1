'use strict';
// startRelay and readLastUpdate for Node and Electron, through the launcher
// (bin/quarnel_updater_launcher.exe): one JSON request on its standard
// input, one JSON answer on its standard output.  No native addon.
const { spawnSync } = require('child_process');
const path = require('path');

// Inside an Electron app archive the executables lie in app.asar.unpacked
// (asarUnpack): Windows cannot start a program from inside the archive.
function unpacked(p) {
  return p.replace(/\.asar([\\/])/, '.asar.unpacked$1');
}

const relayPath = unpacked(path.join(__dirname, 'bin', 'quarnel_updater.exe'));
const launcherPath = unpacked(path.join(__dirname, 'bin', 'quarnel_updater_launcher.exe'));

// Runs the launcher; its answer, or a "failed" one saying why there is none.
function ask(command, request) {
  const r = spawnSync(launcherPath, [command], {
    input: JSON.stringify(request),
    encoding: 'utf8',
    windowsHide: true,
    maxBuffer: 1 << 22,
  });
  if (r.error) {
    return { status: 'failed', message: `${launcherPath}: ${r.error.message}` };
  }
  try {
    return JSON.parse(r.stdout);
  } catch (e) {
    const why = (r.stderr || '').trim() || `exit code ${r.status}`;
    return { status: 'failed', message: `${launcherPath}: no answer (${why})` };
  }
}

// Every option reaches the launcher under its own name: the launcher checks
// them all, and refuses a name it does not know.
function startRelay(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('startRelay: options must be an object');
  }
  const request = { relay: relayPath, pid: process.pid };
  for (const [name, value] of Object.entries(options)) {
    if (value !== undefined) request[name] = value;
  }
  const a = ask('start', request);
  return {
    status: a.status,
    message: a.message || '',
    relayProcessId: a.relayProcessId || 0,
    description: a.description || 'The update could not be started.',
    ok: a.status === 'started',
  };
}

function readLastUpdate(journal) {
  if (typeof journal !== 'string' || journal === '') {
    throw new TypeError('readLastUpdate: journal must be a path');
  }
  const a = ask('last-update', { journal });
  if (a.status === 'read') {
    delete a.status;
    return a;
  }
  // The journal could not be read: no run is known.
  return {
    outcome: 'noRun',
    exitCode: -1,
    relaunchStarted: false,
    oldPath: '',
    holders: '',
    firstLine: '',
    lastLine: '',
    outcomeLine: '',
    error: a.message || 'no answer from the launcher',
    description: 'No update has run.',
  };
}

module.exports = { startRelay, readLastUpdate, relayPath, launcherPath };
