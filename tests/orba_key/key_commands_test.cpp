// SPDX-License-Identifier: BSD-2-Clause
// arckey's command line and its key commands: new, pub and pem, with every
// kind of bad key, checked against OpenSSL.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include "arckey_fixture.h"
#include "orba/version.h"

namespace {

using namespace keyfx;

struct Usage {
    const char *label;
    std::vector<std::string> args;
    int status;
    std::string err;  // exact; empty: anything on stdout, nothing on stderr
};

TEST(ArckeyCommandLine, UsageErrorsHelpAndVersion) {
    const Usage cases[] = {
        {"no command", {}, 1, "FATAL: no command (arckey -h lists them)\n"},
        {"unknown command", {"sign"}, 1, "FATAL: unknown command \"sign\" (arckey -h lists them)\n"},
        {"unknown option", {"--bogus"}, 1, "FATAL: unknown option \"--bogus\"\n"},
        {"new without a file", {"new"}, 1, "FATAL: \"new\" takes 1 argument (arckey -h shows how)\n"},
        {"new with two files", {"new", "a", "b"}, 1, "FATAL: \"new\" takes 1 argument (arckey -h shows how)\n"},
        {"empty file name", {"new", ""}, 1, "FATAL: empty argument for \"new\"\n"},
        {"option of another command", {"pub", "k", "--private", "x"}, 1,
         "FATAL: unknown option \"--private\" for \"pub\"\n"},
        {"short option", {"pub", "k", "-f"}, 1, "FATAL: unknown option \"-f\" for \"pub\"\n"},
        {"flag with a value", {"pub", "k", "--fingerprint=yes"}, 1, "FATAL: \"--fingerprint\" takes no value\n"},
        {"value missing", {"pem", "k", "--private"}, 1, "FATAL: \"--private\" needs a value\n"},
        {"empty value", {"pem", "k", "--private="}, 1, "FATAL: empty \"--private\" value\n"},
        {"repeated option", {"pub", "k", "--fingerprint", "--fingerprint"}, 1,
         "FATAL: duplicate \"--fingerprint\" option\n"},
        {"verify without a signer", {"verify", "a.orba"}, 1,
         "FATAL: \"verify\" needs one of \"--signer\" and \"--signer-file\"\n"},
        {"verify with both", {"verify", "a.orba", "--signer", "x", "--signer-file", "y"}, 1,
         "FATAL: \"verify\" needs one of \"--signer\" and \"--signer-file\"\n"},
        {"bad signer text", {"verify", "a.orba", "--signer", "xyz"}, 1, "FATAL: invalid signer key \"xyz\"\n"},
        {"-h", {"-h"}, 0, ""},
        {"--help", {"--help"}, 0, ""},
        {"--version", {"--version"}, 0, ""},
        {"help after a command", {"verify", "x.orba", "-h"}, 0, ""},
    };
    orbatest::ScratchDir dir("arckey");
    for (const Usage &c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult r = run_arckey(c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(run_arckey({"--version"}, dir.path()).out, "arckey " ORBA_VERSION_STRING "\n");
    const std::string help = run_arckey({"-h"}, dir.path()).out;
    for (const char *cmd : {"new FILE", "pub KEY", "pem KEY", "verify ARCHIVE", "manifest ARCHIVE", "range ARCHIVE"})
        EXPECT_NE(help.find(cmd), std::string::npos) << cmd;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// OpenSSL's view of a PEM text: the raw public key, or "" when it does not
// read it.
std::string openssl_public_key(const std::string &pem, bool private_pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY *k = private_pem ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::string out;
    if (k && EVP_PKEY_id(k) == EVP_PKEY_ED25519) {
        uint8_t raw[32];
        size_t n = 32;
        if (EVP_PKEY_get_raw_public_key(k, raw, &n) == 1 && n == 32) out.assign((char *)raw, 32);
    }
    EVP_PKEY_free(k);
    return out;
}

std::string openssl_public_of(const FixedKey &k) {
    EVP_PKEY *p = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.bytes, 32);
    uint8_t raw[32];
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(p, raw, &n);
    EVP_PKEY_free(p);
    return std::string((char *)raw, 32);
}

std::string key_text_of(const std::string &raw) {
    char text[46];
    orbawr_z85_encode_key(reinterpret_cast<const uint8_t *>(raw.data()), text);
    return text;
}

// new writes both files, owner-only key; pub and pem give the same public
// key from the key file, env:NAME, FILE.pub and the PEM; OpenSSL agrees.
TEST(ArckeyKeys, NewPubPemAgreeWithOpenSsl) {
    orbatest::ScratchDir dir("arckey");
    const RunResult made = run_arckey({"new", "rel.key"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(mode_of(dir / "rel.key"), 0600u);
    EXPECT_EQ(mode_of(dir / "rel.key.pub") & 0022, 0u);
    const std::string priv = read_file(dir / "rel.key");
    ASSERT_EQ(priv.size(), 32u);
    EXPECT_EQ(orbawr_is_good_privkey(reinterpret_cast<const uint8_t *>(priv.data())), 1);
    const std::string pubtext = read_file(dir / "rel.key.pub");
    ASSERT_EQ(pubtext.size(), 46u);
    EXPECT_EQ(pubtext.back(), '\n');
    EXPECT_EQ(made.out, "public key: " + pubtext);
    expect_no_private_key(made, priv, "new");

    // The public key text is OpenSSL's public key of the private one.
    FixedKey k;
    std::memcpy(k.bytes, priv.data(), 32);
    orbawr_z85_encode_key(k.bytes, k.text);
    const std::string pub = openssl_public_of(k);
    EXPECT_EQ(pubtext, key_text_of(pub) + "\n");

    RunOptions env;
    env.env = {{"RELEASE_KEY", std::string(" ") + k.text + "\r\n"}};
    const RunResult pem = run_arckey({"pem", "rel.key"}, dir.path());
    ASSERT_EQ(pem.status, 0) << pem.err;
    EXPECT_EQ(openssl_public_key(pem.out, false), pub);
    write_file(dir / "rel.pem", pem.out);
    for (const char *source : {"rel.key", "rel.key.pub", "env:RELEASE_KEY", "rel.pem"}) {
        SCOPED_TRACE(source);
        const RunResult p = run_arckey({"pub", source}, dir.path(), env);
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, pubtext);
        EXPECT_EQ(run_arckey({"pem", source}, dir.path(), env).out, pem.out);
        expect_no_private_key(p, priv, source);
    }

    // The fingerprint: SHA-256 of the 32 public key bytes, base64 without
    // padding.
    uint8_t digest[32];
    SHA256(reinterpret_cast<const uint8_t *>(pub.data()), 32, digest);
    uint8_t b64[64] = {};
    EVP_EncodeBlock(b64, digest, 32);
    std::string fp = reinterpret_cast<char *>(b64);
    while (fp.back() == '=') fp.pop_back();
    EXPECT_EQ(run_arckey({"pub", "rel.key.pub", "--fingerprint"}, dir.path()).out,
              key_text_of(pub) + " SHA256:" + fp + "\n");

    // --private: PKCS#8 that OpenSSL reads, owner-only, only to the file.
    const RunResult pp = run_arckey({"pem", "env:RELEASE_KEY", "--private", "priv.pem"}, dir.path(), env);
    ASSERT_EQ(pp.status, 0) << pp.err;
    EXPECT_EQ(pp.out, pem.out);
    expect_no_private_key(pp, priv, "pem --private");
    EXPECT_EQ(pp.out.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(mode_of(dir / "priv.pem"), 0600u);
    EXPECT_EQ(openssl_public_key(read_file(dir / "priv.pem"), true), pub);
    // An existing file is never replaced.
    const RunResult again = run_arckey({"pem", "rel.key", "--private", "priv.pem"}, dir.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "FATAL: cannot create \"priv.pem\" (it must not exist)\n");
    EXPECT_EQ(openssl_public_key(read_file(dir / "priv.pem"), true), pub);
}

TEST(ArckeyKeys, NewNeverReplacesAKeyOrItsPublicFile) {
    for (const char *existing : {"k", "k.pub"}) {
        SCOPED_TRACE(existing);
        orbatest::ScratchDir dir("arckey");
        write_file(dir / existing, "keep");
        const RunResult r = run_arckey({"new", "k"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("FATAL: \"") + existing + "\" exists; arckey never replaces a key\n");
        EXPECT_EQ(read_file(dir / existing), "keep");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // A dangling symbolic link counts as existing, so nothing is written
    // through it.
    orbatest::ScratchDir dir("arckey");
    fs::create_symlink(dir / "elsewhere", dir / "k");
    EXPECT_EQ(run_arckey({"new", "k"}, dir.path()).status, 1);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "k.pub"));
    // A folder that cannot take the files.
    const RunResult r = run_arckey({"new", "nodir/k"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FATAL: cannot create private key file \"nodir/k\"\n");
}

// A weak random seed makes no key: nothing is written.
TEST(ArckeyKeys, NewRefusesAWeakSeed) {
    orbatest::ScratchDir dir("arckey");
    const RunResult r = run("arckey_weakseed", {"new", "k"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FATAL: random seed is not strong enough to generate a signing key!\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct BadKey {
    const char *label;
    std::string source;
    std::string err;
};

// Every way a key can be bad, for every command that reads one: the FATAL
// line, status 1, nothing on stdout, nothing written.
TEST(ArckeyKeys, BadKeysAreRefusedWithNothingWritten) {
    const FixedKey good;
    uint8_t weak[32] = {};
    char weak_text[46];
    orbawr_z85_encode_key(weak, weak_text);
    std::string bad_text = good.text;
    bad_text[3] = bad_text[3] == 'a' ? 'b' : 'a';
    const BadKey keys[] = {
        {"missing file", "none.key", "FATAL: cannot read private key file \"none.key\"\n"},
        {"directory", "dir", "FATAL: cannot read private key file \"dir\"\n"},
        {"31 bytes", "short.key", "FATAL: private key file \"short.key\" does not hold 32 bytes\n"},
        {"33 bytes", "long.key", "FATAL: private key file \"long.key\" does not hold 32 bytes\n"},
        {"empty file", "empty.key", "FATAL: private key file \"empty.key\" does not hold 32 bytes\n"},
        {"weak file", "weak.key", "FATAL: private key from \"weak.key\" is not good\n"},
        {"unset variable", "env:ORBA_UNSET_KEY", "FATAL: environment variable \"ORBA_UNSET_KEY\" is not set\n"},
        {"malformed text", "env:BAD", "FATAL: cannot decode private key from \"env:BAD\"\n"},
        {"weak text", "env:WEAK", "FATAL: private key from \"env:WEAK\" is not good\n"},
        {"public key file where a private key is needed", "good.key.pub",
         "FATAL: private key file \"good.key.pub\" does not hold 32 bytes\n"},
    };
    RunOptions opt;
    opt.env = {{"BAD", bad_text}, {"WEAK", weak_text}};
    for (const BadKey &k : keys) {
        for (const bool private_out : {false, true}) {
            const bool public_ok = k.source == "good.key.pub" && !private_out;
            std::vector<std::vector<std::string>> commands = {{"pem", k.source, "--private", "out.pem"}};
            if (!private_out) commands = {{"pub", k.source}, {"pub", k.source, "--fingerprint"}, {"pem", k.source}};
            for (const auto &args : commands) {
                SCOPED_TRACE(std::string(k.label) + ": " + args[0] + " " + std::to_string(args.size()));
                orbatest::ScratchDir dir("arckey");
                fs::create_directory(dir / "dir");
                write_file(dir / "short.key", good.raw().substr(0, 31));
                write_file(dir / "long.key", good.raw() + "x");
                write_file(dir / "empty.key", "");
                write_file(dir / "weak.key", std::string(32, '\0'));
                write_file(dir / "good.key.pub", std::string(weak_text) + "\n");
                const RunResult r = run_arckey(args, dir.path(), opt);
                if (public_ok) {  // a public key file is fine for pub and pem
                    EXPECT_EQ(r.status, 0) << r.err;
                    continue;
                }
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, k.err);
                EXPECT_FALSE(fs::exists(dir / "out.pem"));
                EXPECT_FALSE(fs::exists(dir / "none.key"));
                EXPECT_EQ(r.err.find(bad_text), std::string::npos);
                expect_no_private_key(r, good.raw(), k.label);
            }
        }
    }
}

// A public key file holds one key text or one PEM public key, nothing else.
TEST(ArckeyKeys, PublicKeyFileForms) {
    const FixedKey k;
    orbatest::ScratchDir dir("arckey");
    write_file(dir / "k", k.raw());
    const std::string text = run_arckey({"pub", "k"}, dir.path()).out;
    const std::string pem = run_arckey({"pem", "k"}, dir.path()).out;
    ASSERT_EQ(text.size(), 46u);
    const struct {
        const char *label;
        std::string content;
        bool good;
    } forms[] = {
        {"text and line end", text, true},
        {"text alone", text.substr(0, 45), true},
        {"text with spaces and CRLF", "  " + text.substr(0, 45) + "\r\n\n", true},
        {"PEM", pem, true},
        {"PEM without the last line end", pem.substr(0, pem.size() - 1), true},
        {"two texts", text + text, false},
        {"text and a comment", text.substr(0, 45) + " # release", false},
        {"text with a NUL", text.substr(0, 45) + std::string(1, '\0') + "x", false},
        {"PEM with its label changed", "-----BEGIN PRIVATE KEY-----" + pem.substr(26), false},
        {"PEM with its body cut", pem.substr(0, 40) + pem.substr(50), false},
        {"empty", "", false},
        {"above 4096 bytes", text + std::string(5000, ' '), false},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.label);
        write_file(dir / "p", f.content);
        const RunResult r = run_arckey({"verify", "none.orba", "--signer-file", "p"}, dir.path());
        // A good file gets past the key to the archive, which is missing.
        EXPECT_EQ(r.err, f.good ? "FATAL: \"none.orba\": orba_open_path: cannot open file\n" : "FATAL: no public key in file \"p\"\n");
    }
    EXPECT_EQ(run_arckey({"verify", "none.orba", "--signer-file", "nofile"}, dir.path()).err,
              "FATAL: cannot read public key file \"nofile\"\n");
}

}  // namespace
