/*
 * Recognises connection keys that the driver knows by name but does not act on, and supplies the
 * text needed to tell the user so. A constant table pairs each lower-case key with its customary
 * spelling and one of five shared reasons, and a single lookup function searches it. The lookup
 * neither logs nor rejects anything; it hands back pointers and leaves the reaction to its caller.
 */
#include <string_view>

#include "connection/property_values.h"

namespace quorvantel::odbc {
namespace {

// The reasons are fragments without a capital or a full stop, so they can be placed inside a
// longer message. This one serves five options, and rewording it changes the text for all of them.
constexpr const char kNoEngineSetting[] =
    "the driver's SQL engine exposes no equivalent setting yet";
constexpr const char kNotImplemented[] =
    "this driver does not implement the feature";
// The same lower-casing is what the table relies on: its keys are stored in lower case and
// compared exactly.
constexpr const char kLowerCasedKeys[] =
    "this driver lower-cases connection keys before reading them, so the original casing cannot be preserved";
constexpr const char kNoWideCharTypes[] =
    "this driver reports non-Unicode SQL character types (SQL_VARCHAR/SQL_CHAR) and does not yet implement the wide-character type-and-conversion contract this option requires";
// Shared by six options. It tells the user that leaving the option out gives the same behaviour,
// so it suits only options whose default matches what the driver already does.
constexpr const char kFixedBehaviour[] =
    "this driver's behaviour here is fixed and already equivalent to the option's default, so it cannot be changed";

// Holds views and pointers to string literals only, which lets the whole table be a compile-time
// constant and keeps its strings valid for as long as the driver is loaded.
struct UnsupportedOption {
  // A capital letter here would make the entry unreachable for a key that was lower-cased before
  // the lookup.
  std::string_view key;  // the display name in lower case
  // The spelling to show to users, kept separately because the original casing cannot be rebuilt
  // from the key.
  const char* display_name;
  // Points at one of the shared constants above, never null in this table.
  const char* reason;
};

// Keys a user may carry over from other drivers; each is reported once per connect and ignored.
constexpr UnsupportedOption kUnsupportedOptions[] = {
    {"min_tls", "Min_TLS", kNoEngineSetting},
    {"clusterautostartretry", "ClusterAutostartRetry", kNoEngineSetting},
    {"clusterautostartretrytimeout", "ClusterAutostartRetryTimeout", kNoEngineSetting},
    {"rowsfetchedperblock", "RowsFetchedPerBlock", kNoEngineSetting},
    {"maxbytesperfetchrequest", "MaxBytesPerFetchRequest", kNoEngineSetting},
    {"krbrealm", "KrbRealm", kNotImplemented},
    {"krbhostfqdn", "KrbHostFQDN", kNotImplemented},
    {"krbservicename", "KrbServiceName", kNotImplemented},
    {"krbfqdn", "KrbFQDN", kNotImplemented},
    {"useonlysspi", "UseOnlySSPI", kNotImplemented},
    {"delegatekrbcreds", "DelegateKrbCreds", kNotImplemented},
    {"delegationuid", "DelegationUID", kNotImplemented},
    {"serviceprincipalcanonicalization", "ServicePrincipalCanonicalization", kNotImplemented},
    {"auth_refreshtoken", "Auth_RefreshToken", kNotImplemented},
    {"tokenrenewlimit", "TokenRenewLimit", kNotImplemented},
    {"oauthwebservertimeout", "OAuthWebServerTimeout", kNotImplemented},
    {"clientprivatekeypassword", "ClientPrivateKeyPassword", kNotImplemented},
    {"checkcertrevocation", "CheckCertRevocation", kNotImplemented},
    {"acceptundeterminedrevocation", "AcceptUndeterminedRevocation", kNotImplemented},
    {"enablestragglerdownloadmitigation", "EnableStragglerDownloadMitigation", kNotImplemented},
    {"maximumstragglersperquery", "MaximumStragglersPerQuery", kNotImplemented},
    {"stragglerdownloadmultiplier", "StragglerDownloadMultiplier", kNotImplemented},
    {"stragglerdownloadpadding", "StragglerDownloadPadding", kNotImplemented},
    {"stragglerdownloadquantile", "StragglerDownloadQuantile", kNotImplemented},
    {"enablesynchronousdownloadfallback", "EnableSynchronousDownloadFallback", kNotImplemented},
    {"enableasyncexec", "EnableAsyncExec", kNotImplemented},
    {"asyncexecpollinterval", "AsyncExecPollInterval", kNotImplemented},
    {"fetchresultidletimeout", "FetchResultIdleTimeout", kNotImplemented},
    {"fastsqlprepare", "FastSQLPrepare", kNotImplemented},
    {"gettableswithquery", "GetTablesWithQuery", kNotImplemented},
    {"caseinsensitivemetadatafilter", "CaseInsensitiveMetadataFilter", kNotImplemented},
    {"enableasyncmetadata", "EnableAsyncMetadata", kNotImplemented},
    {"enablepkfk", "EnablePKFK", kNotImplemented},
    {"throwonunsupportedpkfkrestriction", "ThrowOnUnsupportedPkFkRestriction", kNotImplemented},
    {"showsystemtable", "ShowSystemTable", kNotImplemented},
    {"telemetrybatchsize", "TelemetryBatchSize", kNotImplemented},
    {"telemetrytimer", "TelemetryTimer", kNotImplemented},
    {"logfilesize", "LogFileSize", kNotImplemented},
    {"logfilecount", "LogFileCount", kNotImplemented},
    {"enablenativeparameterizedquery", "EnableNativeParameterizedQuery", kNotImplemented},
    {"enabletranslationforctas", "EnableTranslationForCTAS", kNotImplemented},
    {"decimalcolumnscale", "DecimalColumnScale", kNotImplemented},
    {"stagingallowedlocalpaths", "StagingAllowedLocalPaths", kNotImplemented},
    {"driverconfigtakeprecedence", "DriverConfigTakePrecedence", kNotImplemented},
    {"adusernamecase", "ADUserNameCase", kNotImplemented},
    {"httpauthcookies", "HTTPAuthCookies", kNotImplemented},
    {"configsfromfiledsn", "ConfigsFromFileDSN", kNotImplemented},
    {"applysspwithqueries", "ApplySSPWithQueries", kNotImplemented},
    {"lcasesspkeyname", "LCaseSspKeyName", kLowerCasedKeys},
    {"useunicodesqlcharactertypes", "UseUnicodeSqlCharacterTypes", kNoWideCharTypes},
    {"usesystemtruststore", "UseSystemTrustStore", kFixedBehaviour},
    {"disablecertificateverification", "DisableCertificateVerification", kFixedBehaviour},
    {"useencryption", "UseEncryption", kFixedBehaviour},
    {"enableoidcdiscovery", "EnableOIDCDiscovery", kFixedBehaviour},
    {"autoreconnect", "AutoReconnect", kFixedBehaviour},
    {"invalidsessionautorecover", "InvalidSessionAutoRecover", kFixedBehaviour},
};

}  // namespace

// Returns true and fills the outputs when the key is in the table. Either output may be null if
// the caller does not need it. On false both are left untouched, so a caller must not read them
// without checking the result. The strings handed out are static and must not be freed.
bool IsUnsupportedOption(std::string_view key, const char** display_name, const char** reason) {
  // A linear scan is enough for a short table consulted while connecting. The first match wins, so
  // a second entry with the same key would never be reached.
  for (const UnsupportedOption& option : kUnsupportedOptions) {
    // The comparison is exact: "enableasyncexec" matches, "EnableAsyncExec" does not.
    if (option.key != key) continue;
    if (display_name != nullptr) *display_name = option.display_name;
    if (reason != nullptr) *reason = option.reason;
    return true;
  }
  return false;
}

}  // namespace quorvantel::odbc
