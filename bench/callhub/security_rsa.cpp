// The RSA private-key operation that every HTTPS handshake of the web server makes, ours beside OpenSSL's on
// the same 2048-bit key. Each call's signalling waits for it, so it should stay within a small multiple of
// OpenSSL's.
#include <cstdio>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "callhub/security/certificate.h"
#include "callhub/security/vint.h"

namespace {

struct rsa_2048 {
    rsa_2048() {
        FILE* const pipe = popen("openssl genrsa -traditional 2048 2>/dev/null", "r");
        for (int c; (c = std::fgetc(pipe)) != EOF;) pem += static_cast<char>(c);
        pclose(pipe);
        ours.load_text(str(), str(pem));
        BIO* const bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        theirs = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);

        std::mt19937 random(1);
        str bytes('\0', 1);
        for (int i = 1; i < 256; ++i) bytes += static_cast<unsigned char>(random());
        ciphertext = bytes;
    }

    std::string pem;
    certificate ours;
    EVP_PKEY* theirs = nullptr;
    str ciphertext;
};

const rsa_2048& key() {
    static const rsa_2048 instance;
    return instance;
}

void ours_private_2048(benchmark::State& state) {
    const rsa_keypair& pair = key().ours.key_pair;
    for (auto _ : state) benchmark::DoNotOptimize(pair.decrypt_key(key().ciphertext));
}
BENCHMARK(ours_private_2048)->Unit(benchmark::kMillisecond);

void openssl_private_2048(benchmark::State& state) {
    EVP_PKEY_CTX* const context = EVP_PKEY_CTX_new(key().theirs, nullptr);
    EVP_PKEY_decrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING);
    const str& in = key().ciphertext;
    unsigned char out[256];
    for (auto _ : state) {
        size_t length = sizeof out;
        EVP_PKEY_decrypt(context, out, &length, in.cbuffer(), in.length());
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(context);
}
BENCHMARK(openssl_private_2048)->Unit(benchmark::kMillisecond);

// What a key costs once, when it is loaded: the remainder-theorem values and the Barrett constants.
void ours_key_setup_2048(benchmark::State& state) {
    const certificate& c = key().ours;
    for (auto _ : state) {
        rsa_keypair pair;
        pair.set(c.key_private_exponent, c.key_public_exponent, c.key_modulus, c.key_prime1, c.key_prime2);
        benchmark::DoNotOptimize(pair);
    }
}
BENCHMARK(ours_key_setup_2048)->Unit(benchmark::kMillisecond);

// What a client pays per connection: the public operation, with its Barrett constant.
void ours_public_2048(benchmark::State& state) {
    rsa_keypair pair;
    pair.set(key().ours.key_public_exponent, key().ours.key_modulus);
    for (auto _ : state) {
        rsa_keypair fresh;
        fresh.set(key().ours.key_public_exponent, key().ours.key_modulus);
        benchmark::DoNotOptimize(fresh.encrypt_key(key().ciphertext));
    }
}
BENCHMARK(ours_public_2048)->Unit(benchmark::kMillisecond);

} // namespace
