// A C# application that updates itself through quarnel_updater_launch.dll,
// with the declarations of QuarnelUpdater.cs (docs/c-interface.md).
//   App.exe update ARCHIVE SHA256 JOURNAL   starts the relay, then exits
//   App.exe check JOURNAL                   tells what the last update did
using System;
using System.IO;
using QuarnelUpdater;

static class Program
{
    static int Main(string[] args)
    {
        string dir = AppContext.BaseDirectory;
        if (args.Length == 4 && args[0] == "update")
        {
            var launch = new RelayLaunch
            {
                Relay = Path.Combine(dir, "quarnel_updater.exe"),
                Archive = args[1],       // outside the installation
                Sha256 = args[2],        // from a source you trust
                Installation = dir.TrimEnd('\\'),
                Relaunch = Path.Combine(dir, "App.exe"),
                Journal = args[3],       // outside the installation
                WaitSeconds = -1,        // the relay's default, 120 s
            };
            int status = Updater.StartRelay(launch, out uint relayPid, out string message);
            if (status == Native.Started)
            {
                Console.WriteLine("relay {0} started: exiting", relayPid);
                return 0;                // at once: the relay installs once we are gone
            }
            Console.Error.WriteLine("update not started ({0}): {1}", status, message);
            return status;
        }
        if (args.Length == 2 && args[0] == "check")
        {
            string outcome = Updater.ReadLastUpdate(args[1], out int exitCode, out string description);
            Console.WriteLine("outcome: {0} (exit code {1})", outcome, exitCode);
            if (outcome != null && outcome != "noRun") Console.WriteLine(description);
            return 0;
        }
        Console.Error.WriteLine("usage: App.exe update ARCHIVE SHA256 JOURNAL | check JOURNAL");
        return 64;
    }
}
