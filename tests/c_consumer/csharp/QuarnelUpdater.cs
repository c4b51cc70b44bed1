// The C interface of quarnel_updater_launch.dll declared for C#: the two
// records, the two functions, and a small wrapper.  docs/c-interface.md
// shows this file, whole; a test compiles it (mono-mcs).  Nothing here
// runs it.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace QuarnelUpdater
{
    // qu_relay_launch: 80 bytes in a 64-bit process.
    [StructLayout(LayoutKind.Sequential)]
    public struct RelayLaunch
    {
        public UIntPtr Size;  // size_t: Marshal.SizeOf(typeof(RelayLaunch))
        [MarshalAs(UnmanagedType.LPWStr)] public string Relay;         // absolute
        [MarshalAs(UnmanagedType.LPWStr)] public string Archive;       // absolute
        [MarshalAs(UnmanagedType.LPWStr)] public string Sha256;        // 64 hexadecimal digits
        [MarshalAs(UnmanagedType.LPWStr)] public string Installation;  // absolute
        [MarshalAs(UnmanagedType.LPWStr)] public string Relaunch;      // null: none
        [MarshalAs(UnmanagedType.LPWStr)] public string Journal;       // null: none
        public int Elevate;                                            // nonzero: "runas"
        public long WaitSeconds;                                       // negative: the relay's default
        // Appended after the first version: null for the archive's path with ".sig".
        [MarshalAs(UnmanagedType.LPWStr)] public string Signature;
    }

    // qu_last_update: 56 bytes in a 64-bit process.
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct LastUpdate
    {
        public UIntPtr Size;  // size_t: Marshal.SizeOf(typeof(LastUpdate))
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string Outcome;
        public int ExitCode;         // -1 when unknown
        public int RelaunchStarted;  // nonzero: the application was started again
        // Static storage in the DLL: an IntPtr, so that the marshaller never
        // frees it; read it with Marshal.PtrToStringAnsi.
        public IntPtr Description;
    }

    public static class Native
    {
        public const string Dll = "quarnel_updater_launch.dll";
        public const int Started = 0, Invalid = 1, Declined = 2, Failed = 3;

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int qu_start_relay(ref RelayLaunch launch, out uint relayPid,
                                                [Out] byte[] message, UIntPtr messageCapacity);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int qu_read_last_update(
            [MarshalAs(UnmanagedType.LPWStr)] string journal, ref LastUpdate update);
    }

    public static class Updater
    {
        // Starts the relay; Native.Started means: exit now.  message is the
        // relay's reason otherwise (French, for a log or a support request).
        public static int StartRelay(RelayLaunch launch, out uint relayPid, out string message)
        {
            launch.Size = (UIntPtr)Marshal.SizeOf(typeof(RelayLaunch));
            var buffer = new byte[1024];
            int status = Native.qu_start_relay(ref launch, out relayPid, buffer,
                                               (UIntPtr)buffer.Length);
            int end = Array.IndexOf(buffer, (byte)0);
            message = Encoding.UTF8.GetString(buffer, 0, end < 0 ? buffer.Length : end);
            return status;
        }

        // The last update's outcome ("updated", "noRun", ...), its exit code
        // and the English sentence for the user; null if the call failed.
        public static string ReadLastUpdate(string journal, out int exitCode, out string description)
        {
            var u = new LastUpdate();
            u.Size = (UIntPtr)Marshal.SizeOf(typeof(LastUpdate));
            exitCode = -1;
            description = null;
            if (Native.qu_read_last_update(journal, ref u) != 0) return null;
            exitCode = u.ExitCode;
            description = Marshal.PtrToStringAnsi(u.Description);
            return u.Outcome;
        }
    }
}
