// Prints where the C# declarations put each field, to compare with the C
// header's layout on 64-bit Windows.
using System;
using System.Runtime.InteropServices;
using QuarnelUpdater;

static class Layout
{
    static string At(Type t, string field)
    {
        return field + "@" + Marshal.OffsetOf(t, field);
    }

    static void Main()
    {
        Type r = typeof(RelayLaunch), u = typeof(LastUpdate);
        Console.WriteLine("qu_relay_launch " + Marshal.SizeOf(r) + " " + At(r, "Relay") + " " +
                          At(r, "Journal") + " " + At(r, "Elevate") + " " + At(r, "WaitSeconds") + " " +
                          At(r, "Signature"));
        Console.WriteLine("qu_last_update " + Marshal.SizeOf(u) + " " + At(u, "Outcome") + " " +
                          At(u, "ExitCode") + " " + At(u, "RelaunchStarted") + " " +
                          At(u, "Description"));
    }
}
