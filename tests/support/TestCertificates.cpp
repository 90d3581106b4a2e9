/*
 * Builds a test certificate authority and three server certificates by running the openssl command
 * several times in the object's folder, after writing the config below there. The CA is made
 * self-signed first. Then, for "local" and "other" in turn, a key and request are made and the CA
 * signs the request with its own serial and the extensions section of the same name. A self-signed
 * certificate comes last. Every run appends its output to one shared log, which is read into the
 * exception when a run fails.
 */
#include "tests/support/TestCertificates.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so that openssl gets this process's environment.
extern char** environ;

namespace ft::test {

namespace {

// The machine's openssl.cnf is not read: every extension a certificate gets is here.
constexpr const char* kConfig = R"(
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[local]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
authorityKeyIdentifier = keyid
[other]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.invalid
authorityKeyIdentifier = keyid
[self]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
)";

// Runs openssl with its output in `log`; throws with that output when it fails.
void RunOpenssl(std::vector<std::string> args, const std::string& log)
{
    // "openssl" becomes argv[0], so args[1] is the subcommand that the failure message names.
    args.insert(args.begin(), "openssl");
    // These pointers point into the strings of args, so args must not change until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The log is appended to, not truncated, so it keeps the output of every earlier run.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // stderr is duplicated from stdout, so both go to the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("test certificates: cannot start openssl (Debian package openssl)");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("test certificates: openssl " + args[1] + " failed: " + detail::ReadPeerFile(log));
}

} // namespace

TestCertificates::TestCertificates()
{
    const std::string config = m_folder / "openssl.cnf";
    const std::string log = m_folder / "openssl.log";
    if (!(std::ofstream(config) << kConfig))
        throw std::runtime_error("test certificates: cannot write " + config);
    // P-256 keys: quick to make, and every TLS library takes them.
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-noenc"};
    // Adds the options for a new key; only the req runs make a key, and the x509 signing step does
    // not.
    auto withKey = [&](std::vector<std::string> args) {
        args.insert(args.end(), newKey.begin(), newKey.end());
        return args;
    };
    RunOpenssl(withKey({"req", "-x509", "-config", config, "-extensions", "ca", "-subj", "/CN=Freshtrack Test CA",
                        "-days", "2", "-keyout", m_folder / "ca.key", "-out", CaFile()}),
               log);
    // Pre-incremented, so "local" gets serial 2 and "other" gets serial 3.
    int serial = 1;
    for (const char* which : {"local", "other"}) {
        const std::string name = which;
        const std::string cn = name == "local" ? "127.0.0.1" : OtherHostName();
        RunOpenssl(withKey({"req", "-new", "-config", config, "-subj", "/CN=" + cn, "-keyout",
                            m_folder / (name + ".key"), "-out", m_folder / (name + ".csr")}),
                   log);
        // The -extensions name picks [local] or [other] from the config given as -extfile.
        RunOpenssl({"x509", "-req", "-in", m_folder / (name + ".csr"), "-CA", CaFile(), "-CAkey", m_folder / "ca.key",
                    "-set_serial", std::to_string(++serial), "-days", "2", "-extfile", config, "-extensions", name,
                    "-out", m_folder / (name + ".pem")},
                   log);
    }
    // Uses the [self] section, which has no authorityKeyIdentifier because no CA signs this
    // certificate.
    RunOpenssl(withKey({"req", "-x509", "-config", config, "-extensions", "self", "-subj", "/CN=127.0.0.1", "-days",
                        "2", "-keyout", m_folder / "self.key", "-out", m_folder / "self.pem"}),
               log);
}

} // namespace ft::test
