// Records StartRelay refuses, each with the message that names its fault:
// the launch library's table, which its own tests and the launcher's (the
// same records as JSON) both go through.
#pragma once

#include <string>

#include "launch/launch_rules.h"

namespace qu::launch {

// The sound record each case changes.
inline Request RefusalBase() {
  // The sound record, in field order relay, archive, sha256, installation, relaunch, journal:
  // every path absolute, sha256 64 hex characters, relaunch empty, and a journal kept out of the
  // installation, its .old tree, the relays' file and the archive. Each case edits a fresh copy,
  // so exactly one fault is present and the expected message is the only one the record can earn.
  // The archive's space also shows up in messages that quote it.
  return Request{"C:\\Tools\\quarnel_updater.exe",
                 "C:\\Temp\\app 2.zip",
                 std::string(64, 'a'),
                 "C:\\Program Files\\App",
                 "",
                 "C:\\Users\\u\\AppData\\Local\\App\\update.log"};
}

// One case: an edit to the base record and the exact message StartRelay gives for the result.
struct Refusal {
  // A plain function pointer, which captureless lambdas convert to, so both tables stay constant
  // arrays needing no construction at run time.
  void (*change)(Request&);
  // Compared whole. A quoted path appears as it was given, not normalised: "c:/program
  // files/APP/u.log" is refused and quoted in exactly that spelling.
  const char* message;
};

// Fields the relay's own parser refuses, named.
inline const Refusal kRefusedRecords[] = {
    {[](Request& r) { r.relay = "quarnel_updater.exe"; }, "relay doit etre un chemin absolu"},
    {[](Request& r) { r.relay.clear(); }, "relay doit etre un chemin absolu"},
    {[](Request& r) { r.archive = "C:a.zip"; }, "archive : --archive doit etre un chemin absolu"},
    {[](Request& r) { r.archive.clear(); }, "archive : --archive doit etre un chemin absolu"},
    {[](Request& r) { r.installation = "\\App"; },
     "installation : --target doit etre un chemin absolu"},
    {[](Request& r) { r.installation = "C:\\"; },
     "installation : --target ne doit pas etre la racine d'un volume"},
    {[](Request& r) { r.installation = "\\\\srv\\share\\"; },
     "installation : --target ne doit pas etre la racine d'un volume"},
    {[](Request& r) { r.sha256 = std::string(63, 'a'); },
     "sha256 : --sha256 doit faire 64 caracteres hexadecimaux"},
    {[](Request& r) { r.sha256 = std::string(63, 'a') + "g"; },
     "sha256 : --sha256 doit faire 64 caracteres hexadecimaux"},
    {[](Request& r) { r.relaunch = "app.exe"; },
     "relaunch : --relaunch doit etre un chemin absolu"},
    {[](Request& r) { r.journal = "update.log"; }, "journal doit etre un chemin absolu"},
    {[](Request& r) { r.archive += std::string(1, '\0') + "x"; },
     "archive contient un caractere de controle"},
    {[](Request& r) { r.journal = "C:\\Program Files\\App\\logs\\u.log"; },
     "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\logs\\u.log"},
    {[](Request& r) { r.journal = "c:/program files/APP/u.log"; },
     "journal ne doit pas etre dans l'installation : c:/program files/APP/u.log"},
    {[](Request& r) { r.journal = "C:\\Program Files\\Other\\..\\App\\.\\u.log"; },
     "journal ne doit pas etre dans l'installation : "
     "C:\\Program Files\\Other\\..\\App\\.\\u.log"},
    {[](Request& r) { r.journal = "\\\\?\\C:\\Program Files\\App\\u.log"; },
     "journal ne doit pas etre dans l'installation : \\\\?\\C:\\Program Files\\App\\u.log"},
};

// Records the relay could not serve: a character no Windows name holds,
// a device, a journal that the swap deletes or that is the archive.
inline const Refusal kDoomedRecords[] = {
    // A line feed would let a path forge journal lines.
    {[](Request& r) { r.archive += "\n2099/01/01 00:00:00 mise a jour en place : C:\\A"; },
     "archive contient un caractere de controle"},
    {[](Request& r) { r.journal = "C:\\logs\\a\tb.log"; },
     "journal contient un caractere de controle"},
    {[](Request& r) { r.installation += "\x7f"; },
     "installation contient un caractere de controle"},
    {[](Request& r) { r.relay = "C:\\Tools\\\x1fq.exe"; },
     "relay contient un caractere de controle"},
    {[](Request& r) { r.relaunch = "C:\\Program Files\\App\\a\rb.exe"; },
     "relaunch contient un caractere de controle"},
    {[](Request& r) { r.sha256[3] = '\x01'; }, "sha256 contient un caractere de controle"},
    // Devices, as any element, in any letter case, with any extension.
    {[](Request& r) { r.journal = "C:\\logs\\nul.log"; },
     "journal contient un nom de peripherique : nul.log"},
    {[](Request& r) { r.journal = "C:\\logs\\COM1"; },
     "journal contient un nom de peripherique : COM1"},
    {[](Request& r) { r.journal = "C:/Aux/logs/u.log"; },
     "journal contient un nom de peripherique : Aux"},
    {[](Request& r) { r.journal = "C:\\logs\\con .txt"; },
     "journal contient un nom de peripherique : con .txt"},
    {[](Request& r) { r.journal = "C:\\logs\\lpt\xc2\xb9.log"; },
     "journal contient un nom de peripherique : lpt\xc2\xb9.log"},
    {[](Request& r) { r.archive = "\\\\?\\C:\\dl\\CONIN$"; },
     "archive contient un nom de peripherique : CONIN$"},
    {[](Request& r) { r.relay = "\\\\.\\COM3"; }, "relay contient un nom de peripherique : COM3"},
    {[](Request& r) { r.installation = "C:\\prn\\App"; },
     "installation contient un nom de peripherique : prn"},
    {[](Request& r) { r.relaunch = "C:\\Program Files\\App\\nul.exe"; },
     "relaunch contient un nom de peripherique : nul.exe"},
    // The installation spelt otherwise: trailing dots and spaces.
    {[](Request& r) {
       // Windows drops trailing dots and spaces from an element, so "App." names the same
       // directory as "App" and the journal under "App\" is inside it.
       r.installation = "C:\\Program Files\\App.";
       // The journal spells the installation without the dot; the check must compare the stripped
       // forms, or this journal would pass.
       r.journal = "C:\\Program Files\\App\\u.log";
     },
     "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\u.log"},
    {[](Request& r) {
       // The trailing run mixes dots and spaces ("App. ."); all of it is dropped, leaving "App"
       // again.
       r.installation = "C:\\Program Files\\App. .";
       r.journal = "C:\\Program Files\\App\\u.log";
     },
     "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\u.log"},
    {[](Request& r) { r.journal = "C:\\Program Files\\app \\u.log"; },
     "journal ne doit pas etre dans l'installation : C:\\Program Files\\app \\u.log"},
    {[](Request& r) {
       // The literal is split because hex escapes are greedy: written in one piece, the escape
       // would take the following "d" as another hex digit and become one different character.
       r.installation =
           "C:\\Program Files\\\xc3\x89"
           "diteur \xce\xa9";
       // Split for the same reason, before "DITEUR". The two spellings differ in their non-ASCII
       // bytes, yet the journal is refused as inside the installation, so the containment check
       // does not compare raw bytes.
       r.journal =
           "C:\\Program Files\\\xc3\xa9"
           "DITEUR \xcf\x89\\u.log";
     },
     "journal ne doit pas etre dans l'installation : C:\\Program Files\\\xc3\xa9"
     "DITEUR \xcf\x89\\u.log"},
    {[](Request& r) { r.journal = "C:\\Program Files\\App\\"; },
     "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\"},
    // The old tree, which the swap deletes.
    {[](Request& r) { r.journal = "C:\\Program Files\\App.old\\u.log"; },
     "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App.old : "
     "C:\\Program Files\\App.old\\u.log"},
    {[](Request& r) { r.journal = "c:/program files/APP.OLD."; },
     "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App.old : "
     "c:/program files/APP.OLD."},
    {[](Request& r) {
       // The old tree's name is built from the installation with its trailing separator removed
       // but its dot kept: "App." plus ".old" gives "App..old", which the message quotes.
       r.installation = "C:\\Program Files\\App.\\";
       // The journal sits inside "App..old", the tree built from the installation exactly as
       // written.
       r.journal = "C:\\Program Files\\App..old\\u.log";
     },
     "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App..old : "
     "C:\\Program Files\\App..old\\u.log"},
    {[](Request& r) {
       // The message still names "App..old", yet the journal inside "App.old" is refused too: the
       // installation's dot-stripped spelling "App" also leads to the old tree. The case pins both
       // the match and the name the message quotes.
       r.installation = "C:\\Program Files\\App.";
       // This journal is outside "App..old" when compared character for character, so only a
       // comparison of the stripped forms catches it.
       r.journal = "C:\\Program Files\\App.old\\u.log";
     },
     "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App..old : "
     "C:\\Program Files\\App.old\\u.log"},
    // The relays' shared file beside the installation.
    {[](Request& r) { r.journal = "C:\\Program Files\\App.quarnel-relais"; },
     "journal ne doit pas etre le fichier des relais C:\\Program Files\\App.quarnel-relais : "
     "C:\\Program Files\\App.quarnel-relais"},
    {[](Request& r) { r.journal = "c:/program files/APP.QUARNEL-RELAIS."; },
     "journal ne doit pas etre le fichier des relais C:\\Program Files\\App.quarnel-relais : "
     "c:/program files/APP.QUARNEL-RELAIS."},
    // The archive itself.
    {[](Request& r) { r.journal = r.archive; },
     "journal ne doit pas etre l'archive : C:\\Temp\\app 2.zip"},
    {[](Request& r) { r.journal = "c:/temp/./APP 2.ZIP."; },
     "journal ne doit pas etre l'archive : c:/temp/./APP 2.ZIP."},
    // A colon past the volume names a stream: the archive's own data, the
    // installation's own index.
    {[](Request& r) { r.journal = "C:\\Temp\\app 2.zip::$DATA"; },
     "journal contient \":\" hors du nom de volume : C:\\Temp\\app 2.zip::$DATA"},
    {[](Request& r) { r.journal = "C:\\Program Files\\App:$I30:$INDEX_ALLOCATION\\j.log"; },
     "journal contient \":\" hors du nom de volume : "
     "C:\\Program Files\\App:$I30:$INDEX_ALLOCATION\\j.log"},
    {[](Request& r) { r.journal = "C:\\Program Files\\App::$INDEX_ALLOCATION\\j.log"; },
     "journal contient \":\" hors du nom de volume : "
     "C:\\Program Files\\App::$INDEX_ALLOCATION\\j.log"},
    {[](Request& r) { r.journal = "\\\\?\\C:\\Program Files::$INDEX_ALLOCATION\\App\\j.log"; },
     "journal contient \":\" hors du nom de volume : "
     "\\\\?\\C:\\Program Files::$INDEX_ALLOCATION\\App\\j.log"},
    {[](Request& r) { r.archive = "C:/Temp/a.zip:s"; },
     "archive contient \":\" hors du nom de volume : C:/Temp/a.zip:s"},
    {[](Request& r) { r.relay = "C:\\Tools\\q.exe:x"; },
     "relay contient \":\" hors du nom de volume : C:\\Tools\\q.exe:x"},
    {[](Request& r) { r.installation = "\\\\srv\\share\\App:s"; },
     "installation contient \":\" hors du nom de volume : \\\\srv\\share\\App:s"},
    {[](Request& r) { r.relaunch = "C:\\Program Files\\App\\app.exe::$DATA"; },
     "relaunch contient \":\" hors du nom de volume : "
     "C:\\Program Files\\App\\app.exe::$DATA"},
    // The system's namespace past a drive or a share.
    {[](Request& r) { r.journal = "\\\\?\\GLOBALROOT\\??\\C:\\Program Files\\App\\j.log"; },
     "journal ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
     "\\\\?\\UNC\\ sont admis) : \\\\?\\GLOBALROOT\\??\\C:\\Program Files\\App\\j.log"},
    {[](Request& r) { r.journal = "\\\\.\\GLOBALROOT\\Device\\Null"; },
     "journal ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
     "\\\\?\\UNC\\ sont admis) : \\\\.\\GLOBALROOT\\Device\\Null"},
    {[](Request& r) { r.journal = "\\\\.\\pipe\\x"; },
     "journal ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
     "\\\\?\\UNC\\ sont admis) : \\\\.\\pipe\\x"},
    {[](Request& r) {
       r.archive = "\\\\?\\Volume{0faf43c1-2aed-4824-b2d4-2339c14e93a0}\\dl\\a.zip";
     },
     "archive ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
     "\\\\?\\UNC\\ sont admis) : "
     "\\\\?\\Volume{0faf43c1-2aed-4824-b2d4-2339c14e93a0}\\dl\\a.zip"},
    {[](Request& r) { r.installation = "//?/GLOBALROOT/Device/HarddiskVolume4/App"; },
     "installation ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
     "\\\\?\\UNC\\ sont admis) : //?/GLOBALROOT/Device/HarddiskVolume4/App"},
    // After "\\?\" the system takes "." and ".." as names.
    {[](Request& r) { r.journal = "\\\\?\\C:\\logs\\..\\logs\\j.log"; },
     "journal contient \"..\" apres \\\\?\\, que Windows prend pour un nom : "
     "\\\\?\\C:\\logs\\..\\logs\\j.log"},
    {[](Request& r) { r.journal = "\\\\?\\C:\\logs\\q\\.\\j.log"; },
     "journal contient \".\" apres \\\\?\\, que Windows prend pour un nom : "
     "\\\\?\\C:\\logs\\q\\.\\j.log"},
    {[](Request& r) { r.archive = "\\\\?\\UNC\\srv\\share\\..\\x\\a.zip"; },
     "archive contient \"..\" apres \\\\?\\, que Windows prend pour un nom : "
     "\\\\?\\UNC\\srv\\share\\..\\x\\a.zip"},
};

}  // namespace qu::launch
