// startRelay and readLastUpdate: the launch library for Node and Electron.

export interface RelayLaunch {
  /** quarnel_updater.exe, absolute; default: the one this package ships (relayPath). */
  relay?: string;
  /** The ZIP of the new installation, absolute, outside the installation. */
  archive: string;
  /** Its SHA-256, 64 hexadecimal digits, from a source you trust. */
  sha256: string;
  /** The installation directory, absolute. */
  installation: string;
  /** The program to start afterwards; absent: none. */
  relaunch?: string;
  /** The journal file, absolute and outside the installation; give one. */
  journal?: string;
  /** Start the relay through "runas" (one consent prompt) for an installation this user cannot write. */
  elevate?: boolean;
  /** Seconds the relay waits for this process to end; absent: 120. */
  wait?: number;
  /** After a failure that left the previous version in place, start relaunch anyway. */
  relaunchOnFailure?: boolean;
  /** The most entries the archive may hold, 1 to 1,000,000; absent: 10,000. */
  maxEntries?: number;
  /** The archive's detached signature, for a relay that carries publisher keys; absent: archive + ".sig". */
  signature?: string;
  /** The process the relay waits for; default: this one (process.pid). */
  pid?: number;
}

export type LaunchStatus = 'started' | 'invalid' | 'declined' | 'failed';

export interface LaunchResult {
  status: LaunchStatus;
  /** The reason, naming the field when invalid (the relay's own French text, for a log). */
  message: string;
  /** The relay's process id when started (0 if Windows did not say). */
  relayProcessId: number;
  /** One line of plain English for the user. */
  description: string;
  /** status === 'started': quit now. */
  ok: boolean;
}

export type UpdateOutcome =
  | 'noRun'
  | 'unfinished'
  | 'updated'
  | 'archiveRefused'
  | 'replacementFailed'
  | 'rollbackImpossible'
  | 'waitExceeded'
  | 'elevationRefused'
  | 'superseded';

export interface LastUpdate {
  outcome: UpdateOutcome;
  /** The relay's exit code for this outcome; -1 if unknown. */
  exitCode: number;
  /** The relay started the relaunch program. */
  relaunchStarted: boolean;
  /** rollbackImpossible: where the old version is. */
  oldPath: string;
  /** The processes that held the installation, as the journal names them. */
  holders: string;
  firstLine: string;
  lastLine: string;
  outcomeLine: string;
  /** Why the journal could not be read (outcome noRun). */
  error: string;
  /** One line of plain English for the user. */
  description: string;
}

/** Checks the record and starts the relay for this process; on ok, quit promptly. */
export function startRelay(options: RelayLaunch): LaunchResult;

/** What the last update did, read from the relay's journal at the next start. */
export function readLastUpdate(journal: string): LastUpdate;

/** The relay and the launcher this package ships (outside an Electron archive). */
export const relayPath: string;
export const launcherPath: string;
