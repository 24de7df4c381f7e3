// The account client's user texts and log areas, in one place so they can be read together.
#pragma once

namespace nv::texts {

inline constexpr char kUnreachable[] =
    "The Norvale server cannot be reached. Check the internet connection; the program tries again.";
inline constexpr char kNotUnderstood[] = "The server's answer was not understood.";
inline constexpr char kEnterCode[] = "Enter the code your authenticator app shows.";
inline constexpr char kNoDeviceKey[] = "This computer's device key could not be made or opened.";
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

inline constexpr char kInstallerKeyFailed[] =
    "This computer's device key could not sign the installer's request, so nothing was sent. Sign in "
    "again in the installer.";
inline constexpr char kClockOff[] =
    "This computer's clock is {minutes} {direction} Norvale' clock, so the installer's request was not "
    "accepted. Set this computer's clock right (Windows Settings, Time & language), then try again.";
inline constexpr char kProofRefused[] =
    "Norvale did not accept the installer's proof that it is signed in on this computer. Sign in again "
    "in the installer.";

}  // namespace nv::texts
