// The account client's user texts and log areas, in one place so they can be read together.
#pragma once

namespace nv::texts {

// Tells the person that the program itself tries again, so it fits only where the request really
// is repeated; kServerBusy leaves the next try to the person instead.
inline constexpr char kUnreachable[] =
    "The Norvale server cannot be reached. Check the internet connection; the program tries again.";
inline constexpr char kNotUnderstood[] = "The server's answer was not understood.";
inline constexpr char kEnterCode[] = "Enter the code your authenticator app shows.";
inline constexpr char kNoDeviceKey[] = "This computer's device key could not be made or opened.";
// Here the key was there but its signature failed, while kNoDeviceKey is for a key that could not
// be had at all.
inline constexpr char kRenewalNotSigned[] =
    "This computer's device key could not sign the sign-in's renewal.";
inline constexpr char kTokenReused[] =
    "This sign-in was ended because it was used from two places. Sign in again.";
inline constexpr char kOtherDevice[] = "This sign-in belongs to another device. Sign in again here.";
inline constexpr char kServerBusy[] = "The Norvale server could not answer now. Try again in a few minutes.";
inline constexpr char kNotTaken[] = "The Norvale server did not take the request.";
inline constexpr char kSignInAgain[] = "Sign in again.";
inline constexpr char kChannelNotAvailable[] = "Your Norvale account cannot use this channel.";
inline constexpr char kNotAProduct[] = "Not a product.";
inline constexpr char kNoOlderVersions[] = "The server does not list older versions yet.";

// States that nothing was sent, so it holds only where signing fails before the request leaves.
// Once Norvale has answered and turned the proof down, kProofRefused is the text that fits.
inline constexpr char kInstallerKeyFailed[] =
    "This computer's device key could not sign the installer's request, so nothing was sent. Sign in "
    "again in the installer.";
// {minutes} must bring its unit and {direction} its preposition, since the sentence supplies
// neither: "5 minutes" and "ahead of" give "This computer's clock is 5 minutes ahead of Norvale's
// clock". The words in braces are ordinary characters of the array, and std::format knows no named
// fields, so they have to be replaced as text, spelt exactly as here, before the sentence is
// shown.
inline constexpr char kClockOff[] =
    "This computer's clock is {minutes} {direction} Norvale's clock, so the installer's request was not "
    "accepted. Set this computer's clock right (Windows Settings, Time & language), then try again.";
inline constexpr char kProofRefused[] =
    "Norvale did not accept the installer's proof that it is signed in on this computer. Sign in again "
    "in the installer.";

// Core sign-in and sign-out.
inline constexpr char kCoreWaiting[] = "Waiting for the core to connect to Norvale... {n} s";
// This and kCoreOnHost are openings of a sentence, not whole messages: a capital and no full stop,
// so that they can stand for {core} below. Put into kCoreSignedIn, this one reads "The core on
// this computer is signed in to your Norvale account."
inline constexpr char kCoreHere[] = "The core on this computer";
// Holds a mark of its own, so a sentence built with it needs both {core} and {host} replaced.
inline constexpr char kCoreOnHost[] = "The core on {host}";
inline constexpr char kCoreSignedIn[] = "{core} is signed in to your Norvale account.";
inline constexpr char kCoreSignedInAsYou[] = "{core} is signed in as you already.";
inline constexpr char kCoreSignedInByOther[] =
    "{core} is signed in by another person, so the installer did not sign it in.";
// Leaves open who is signed in, where kCoreSignedInByOther states that it is another person;
// swapping the two would claim more than is known.
inline constexpr char kCoreSomeoneSignedIn[] =
    "{core} has someone signed in on it already, so the installer did not sign it in.";
inline constexpr char kCoreNotSignedIn[] = "Norvale did not sign the core in.";
inline constexpr char kCoreLocked[] = "The core is locked: activate it, then sign it in.";
inline constexpr char kCoreNotReady[] = "The core is still starting. Try again in a moment.";
// Ends at the mark without a full stop, so the reason brings its own, as {why} does in
// kCoreStillSignedIn. Without a reason, kCoreRefused is the complete sentence.
inline constexpr char kCoreRefusedWith[] = "The core refused: {reason}";
inline constexpr char kCoreRefused[] = "The core refused the sign-in.";
inline constexpr char kCoreNotRegistered[] =
    "The core is not on your Norvale account yet, so it was not signed in. Start it in the installer to "
    "register it, then sign it in.";
// The remedy is what sets this apart from kCoreNotRegistered: a core taken off the account is
// installed again, one not yet on it only has to be started in the installer.
inline constexpr char kCoreRevoked[] =
    "The core was taken off your Norvale account, so it was not signed in. Install it again to register "
    "it, then sign it in.";
inline constexpr char kCoreNotOwner[] = "This core is another person's: only its owner signs it in or out.";
inline constexpr char kCoreOffline[] =
    "The core did not connect to Norvale. Start the core, then press Sign in.";
inline constexpr char kCoreNoAnswer[] = "The core did not answer Norvale in time. Try again in a moment.";
inline constexpr char kCoreSignInAgain[] = "Sign in to the installer again, then sign the core in.";
inline constexpr char kCoreSignInNotOffered[] = "Norvale does not sign cores in from the installer yet.";
inline constexpr char kCoreServerBusy[] =
    "The Norvale server could not sign the core in now. Try again in a few minutes.";
inline constexpr char kCoreNoId[] = "The core's id could not be read, so it was not signed in.";
// Names the button by its label, as kCoreOffline does, so a new label means changing both.
inline constexpr char kCoreStoppedWaiting[] = "Stopped waiting. Start the core, then press Sign in.";
inline constexpr char kCoreSignedOut[] =
    "The core is signed out. A core that is not running hears it when it connects again.";
inline constexpr char kCoreDidNotSignOut[] = "The core did not sign out.";
inline constexpr char kCoreNothingToSignOut[] =
    "The core is not on your Norvale account: there was nothing to sign out.";
inline constexpr char kCoreStillSignedIn[] = "The core is still signed in: {why}";
inline constexpr char kCoreSignOutNotOffered[] = "Norvale does not sign cores out from the installer yet.";

// App sign-ins ("{name}" is the app's display name).
inline constexpr char kAppNotAnApp[] = "{name} is not an app the installer signs in.";
inline constexpr char kAppSignInAgain[] = "Sign in to the installer again to sign {name} in.";
inline constexpr char kAppNoWorkstationId[] =
    "This computer's id could not be read, so {name} was not signed in.";
// The possessive is part of the text, so the bare display name goes in.
inline constexpr char kAppKeyNotMade[] =
    "{name}'s key could not be made on this computer, so it was not signed in.";
inline constexpr char kAppNotTaken[] = "Norvale did not sign {name} in.";
inline constexpr char kAppSignedIn[] = "{name} is signed in on this computer.";
inline constexpr char kAppNotSaved[] =
    "{name}'s sign-in could not be saved on this computer, so it was not signed in.";
// Promises another try at the installer's next start, as kAppServerBusy does; the other app texts
// promise none. Neighbouring literals join with nothing between them, so the blank at the end of a
// piece keeps the words apart: "next " and "start." make "next start."
inline constexpr char kAppUnreachable[] =
    "The Norvale server could not be reached, so {name} was not signed in. The installer asks again at its "
    "next "
    "start.";
inline constexpr char kAppOnlyInstaller[] =
    "Only the installer's own sign-in signs {name} in. Sign out of the installer and sign in again.";
inline constexpr char kAppNotOffered[] =
    "Norvale does not sign apps in from the installer yet, so {name} was not signed in.";
inline constexpr char kAppOtherComputer[] =
    "The installer's sign-in belongs to another computer, so {name} was not signed in. Sign out of the "
    "installer "
    "and sign in again.";
inline constexpr char kAppKeyRefused[] =
    "Norvale did not accept {name}'s key on this computer, so it was not signed in.";
inline constexpr char kAppServerBusy[] =
    "The Norvale server could not sign {name} in now. The installer asks again at its next start.";

}  // namespace nv::texts
