// The crypto pieces of the OAuth flows, checked against OpenSSL itself: JWS signatures of every
// algorithm verify, keys are refused for the wrong family or curve, encrypted PKCS#8 keys load only
// with the right passphrase and never prompt, and PKCE S256 matches an independent computation.

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "auth/oauth/jwt_key.h"
#include "auth/oauth/jwt_m2m.h"
#include "auth/oauth/pkce.h"
#include "util/codec/base64.h"

namespace quorvantel_sql_kernel::auth::oauth {
namespace {

using jwt_key::JwtAlgorithm;
using jwt_key::JwtSigningKey;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The cast matters: EVP_PKEY_Q_keygen is variadic and reads the RSA bit count as a size_t, so a
// plain int literal would be undefined behaviour.
Key rsa_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), EVP_PKEY_free); }
Key ec_key(const char* curve) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free); }

// Without a passphrase the PEM is unencrypted and the cipher argument is ignored. With one, the
// same key comes out under the label ENCRYPTED PRIVATE KEY.
std::string pem_of(EVP_PKEY* key, const char* passphrase = nullptr, const EVP_CIPHER* cipher = EVP_aes_256_cbc()) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (passphrase != nullptr) {
    // OpenSSL writes PBES2 with PBKDF2 for a cipher given this way, so the cipher is the only part
    // of the scheme a caller varies.
    PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, passphrase, static_cast<int>(strlen(passphrase)), nullptr,
                                  nullptr);
  } else {
    // A null cipher gives plain PKCS#8, labelled PRIVATE KEY, which the last passphrase check
    // below relies on.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  // The pointer leads into memory the BIO still owns, so the text is copied into the returned
  // string before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Verifies a JWS signature (raw R||S for ECDSA) with OpenSSL directly.
bool verifies(EVP_PKEY* key, JwtAlgorithm alg, const std::string& input, std::string signature) {
  const std::string_view name = jwt_key::algorithm_name(alg);
  // The digest follows from the last three characters of the name, so RS384, PS384 and ES384 share
  // SHA-384.
  const EVP_MD* md = name.ends_with("256") ? EVP_sha256() : name.ends_with("384") ? EVP_sha384() : EVP_sha512();
  // JWS carries an ECDSA signature as the bare numbers R and S, while the EVP call below expects
  // DER, so the signature is re-encoded first. RSA signatures go through unchanged.
  if (name[0] == 'E') {
    // R and S have equal width: a 64-byte ES256 signature splits into 32 and 32 bytes.
    const std::size_t half = signature.size() / 2;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    // ECDSA_SIG_set0 takes ownership of both numbers, so they are released with sig and must not
    // be freed separately.
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), static_cast<int>(half), nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data() + half), static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_ECDSA_SIG allocates the output itself, hence the OPENSSL_free
    // below once the bytes are copied. The signature parameter is taken by value, so the caller's
    // string stays as it was.
    const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
    signature.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_size));
    OPENSSL_free(der);
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  // The returned pctx belongs to ctx and is not freed here. It exists only after this call, so the
  // padding has to be set between the init and the verification.
  EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key);
  if (name[0] == 'P') {
    // An RSA key defaults to PKCS#1 v1.5 padding, which is what RS* needs. PS* signatures fail to
    // verify unless PSS is chosen here.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    // Salt of exactly the hash length: a verifier that insists on it.
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  // The call returns 1 for a match, 0 for a mismatch and may return a negative value on error, so
  // comparing with 1 keeps an error from counting as verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

TEST(JwsTest, EveryAlgorithmSignsWhatOpenSslVerifies) {
  const Key rsa = rsa_key();
  const Key p256 = ec_key("P-256");
  const Key p384 = ec_key("P-384");
  struct Case {
    JwtAlgorithm alg;
    EVP_PKEY* key;
    std::size_t raw_size;  // of an ECDSA signature; 0 for RSA
  };
  // The raw size is twice the width of the curve's order: 2 x 32 = 64 for P-256 and 2 x 48 = 96
  // for P-384. The pointers are borrowed from the three keys above, which outlive the table.
  const Case cases[] = {{JwtAlgorithm::RS256, rsa.get(), 0}, {JwtAlgorithm::RS384, rsa.get(), 0},
                        {JwtAlgorithm::RS512, rsa.get(), 0}, {JwtAlgorithm::PS256, rsa.get(), 0},
                        {JwtAlgorithm::PS384, rsa.get(), 0}, {JwtAlgorithm::PS512, rsa.get(), 0},
                        {JwtAlgorithm::ES256, p256.get(), 64}, {JwtAlgorithm::ES384, p384.get(), 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(jwt_key::algorithm_name(c.alg)));
    // The key takes the route through PEM text, so importing it is tested together with signing.
    auto key = JwtSigningKey::from_pem(pem_of(c.key), std::nullopt, c.alg);
    ASSERT_TRUE(key) << key.error().message;
    auto claims = jwt_m2m::AssertionClaims::issue("client", "https://h.example/oidc/v1/token");
    ASSERT_TRUE(claims);
    auto jwt = jwt_m2m::sign_assertion(**key, "", *claims);
    ASSERT_TRUE(jwt) << jwt.error().message;
    // The base64url alphabet has no dot, so the first and the last dot bound the header, payload
    // and signature.
    const auto first = jwt->find('.');
    const auto second = jwt->rfind('.');
    // The header is compared as exact text, member order included. An empty key id still appears
    // as an empty kid member.
    EXPECT_EQ(*util::base64url_decode(jwt->substr(0, first)),
              "{\"typ\":\"JWT\",\"alg\":\"" + std::string(jwt_key::algorithm_name(c.alg)) + "\",\"kid\":\"\"}");
    auto signature = util::base64url_decode(jwt->substr(second + 1));
    ASSERT_TRUE(signature);
    if (c.raw_size != 0) {
      // The width is fixed even when R or S starts with zero bytes. DER output, or numbers without
      // padding, would vary in length.
      EXPECT_EQ(signature->size(), c.raw_size);
    }
    // The signed input is the encoded text up to the second dot, not the decoded JSON.
    EXPECT_TRUE(verifies(c.key, c.alg, jwt->substr(0, second), *signature));
    // One extra character must break the signature. This also shows that the helper can fail, so
    // the check above means something.
    EXPECT_FALSE(verifies(c.key, c.alg, jwt->substr(0, second) + "x", *signature));
  }
}

TEST(JwsTest, ClaimsAreFreshPerGrant) {
  auto a = jwt_m2m::AssertionClaims::issue("id", "https://h/token");
  auto b = jwt_m2m::AssertionClaims::issue("id", "https://h/token");
  ASSERT_TRUE(a && b);
  // Both calls get the same arguments, so the differing id has to come from the issuing itself and
  // not from the client or the URL.
  EXPECT_NE(a->jti, b->jti);
  EXPECT_EQ(a->jti.size(), 32u);
  EXPECT_EQ(a->exp - a->iat, 300);
  // Searching backwards from position 0 is a prefix test. It stops where the jti value starts,
  // because the id and the times after it change on each run. The client id fills both iss and
  // sub.
  EXPECT_EQ(a->to_json().rfind("{\"iss\":\"id\",\"sub\":\"id\",\"aud\":\"https://h/token\",\"jti\":\"", 0), 0u);
}

TEST(JwtKeyTest, KeysMustFitTheAlgorithm) {
  const Key rsa = rsa_key();
  const Key p256 = ec_key("P-256");
  const Key p384 = ec_key("P-384");
  const std::string rsa_expected = "Failed to parse private key: expected an RSA key (for an RS*/PS* algorithm)";
  const std::string ec_expected = "Failed to parse private key: expected an EC key (for an ES* algorithm)";
  struct Case {
    EVP_PKEY* key;
    JwtAlgorithm alg;
    std::string message_start;
  };
  // The first two rows have the wrong key family. The last two are EC keys on the wrong curve,
  // which must be refused as well: ES256 takes P-256 and ES384 takes P-384.
  const Case cases[] = {{rsa.get(), JwtAlgorithm::ES256, ec_expected},
                        {p256.get(), JwtAlgorithm::PS256, rsa_expected},
                        {p384.get(), JwtAlgorithm::ES256, ec_expected},
                        {p256.get(), JwtAlgorithm::ES384, ec_expected}};
  for (const auto& c : cases) {
    auto key = JwtSigningKey::from_pem(pem_of(c.key), std::nullopt, c.alg);
    ASSERT_FALSE(key);
    // Only the fixed start of the message is compared; the detail after the colon is left open.
    EXPECT_EQ(key.error().message.rfind(c.message_start + "; check that the key type matches the configured algorithm: ", 0), 0u)
        << key.error().message;
  }
  // Names are matched exactly, so lower case is refused, and an empty name is an error rather than
  // a request for a default.
  for (const char* bad : {"rs256", "ES512", "HS256", ""}) {
    auto alg = jwt_key::parse_algorithm(bad);
    ASSERT_FALSE(alg);
    EXPECT_EQ(alg.error().message, std::string("unsupported JWT algorithm '") + bad +
                                       "'. Supported: RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384 (ES512 is "
                                       "not supported)");
  }
  // The algorithm is checked before the file is read.
  auto missing = JwtSigningKey::load("/nonexistent/key.pem", std::nullopt, std::string("ES512"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("unsupported JWT algorithm"), std::string::npos);
}

TEST(JwtKeyTest, EncryptedPkcs8NeedsTheRightPassphraseAndNeverPrompts) {
  const Key rsa = rsa_key();
  const std::string encrypted = pem_of(rsa.get(), "correct horse");
  EXPECT_TRUE(JwtSigningKey::from_pem(encrypted, std::string("correct horse"), JwtAlgorithm::RS256));

  auto wrong = JwtSigningKey::from_pem(encrypted, std::string("wrong"), JwtAlgorithm::RS256);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message.rfind("Cannot decrypt private JWT key (wrong passphrase, or an unsupported encryption "
                                        "scheme \u2014 only modern PBES2 with PBKDF2/scrypt + AES is supported): ",
                                        0),
            0u);

  // PBES2 with another cipher than AES is refused, though OpenSSL could decrypt it.
  EXPECT_TRUE(JwtSigningKey::from_pem(pem_of(rsa.get(), "pw", EVP_aes_128_cbc()), std::string("pw"), JwtAlgorithm::RS256));
  // Both ciphers are written inside PBES2 too, so it is the cipher alone that causes the refusal.
  // The message has to say so after the common prefix.
  for (const EVP_CIPHER* cipher : {EVP_des_ede3_cbc(), EVP_camellia_256_cbc()}) {
    auto other = JwtSigningKey::from_pem(pem_of(rsa.get(), "pw", cipher), std::string("pw"), JwtAlgorithm::RS256);
    ASSERT_FALSE(other) << EVP_CIPHER_get0_name(cipher);
    EXPECT_EQ(other.error().kind, kernel_error::ErrorKind::InvalidArgument);
    EXPECT_EQ(other.error().message.rfind("Cannot decrypt private JWT key (wrong passphrase, or an unsupported "
                                          "encryption scheme \u2014 only modern PBES2 with PBKDF2/scrypt + AES is "
                                          "supported): the key is encrypted with ",
                                          0),
              0u)
        << other.error().message;
  }

  // Without a passphrase an encrypted key fails in the key reader instead of asking on a terminal.
  auto none = JwtSigningKey::from_pem(encrypted, std::nullopt, JwtAlgorithm::RS256);
  ASSERT_FALSE(none);
  // The message is the one for an unparsable key, not the decryption one, since no decryption was
  // asked for.
  EXPECT_EQ(none.error().message.rfind("Failed to parse private key: expected an RSA key", 0), 0u);

  // The reverse mistake is an error too: a passphrase for an unencrypted key is reported instead
  // of being ignored.
  auto plain_with_passphrase = JwtSigningKey::from_pem(pem_of(rsa.get()), std::string("x"), JwtAlgorithm::RS256);
  ASSERT_FALSE(plain_with_passphrase);
  EXPECT_EQ(plain_with_passphrase.error().message,
            "Cannot decrypt private JWT key: a passphrase was supplied but the key PEM is labelled 'PRIVATE KEY', not "
            "'ENCRYPTED PRIVATE KEY'; only encrypted PKCS#8 keys use a passphrase");
}

TEST(PkceTest, S256ChallengeAndRandomValues) {
  EXPECT_EQ(pkce::s256_challenge("dBjftJeZ4CVP-mJ92Z5nWLiAyFUE9ATCYrBfoEuDJUDw"), "VapMIY5s56LM_BSsgkXmAp9FT4EHEIl4vx1EV3chyqc");
  auto pair = pkce::generate_pkce();
  ASSERT_TRUE(pair);
  // Unpadded base64url turns 32 bytes into 43 characters, and 16 bytes into the 22 expected of the
  // state below.
  EXPECT_EQ(pair->verifier.size(), 43u);
  EXPECT_EQ(pair->challenge, pkce::s256_challenge(pair->verifier));
  auto state = pkce::generate_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 22u);
  // The state travels in a URL, so it must stay within the base64url alphabet, without padding.
  EXPECT_EQ(state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth
