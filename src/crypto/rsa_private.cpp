#include "crypto/rsa_private.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/wipe.h"

namespace crypto {

namespace {

using Limb = uint64_t;
using Wide = unsigned __int128;

// Limbs, least significant first, wiped when released.
class Limbs {
public:
    Limbs() = default;
    explicit Limbs(size_t count) : v_(count, 0) {}
    Limbs(const Limbs& other) = default;
    Limbs& operator=(const Limbs& other) {
        if (this != &other) {
            wipe();
            v_ = other.v_;
        }
        return *this;
    }
    ~Limbs() { wipe(); }

    void wipe() {
        if (!v_.empty()) secureWipe(v_.data(), v_.size() * sizeof(Limb));
    }
    void resize(size_t count) {
        // Grows or shrinks without leaving a stale copy behind.
        Limbs grown(count);
        for (size_t i = 0; i < count && i < v_.size(); ++i) grown.v_[i] = v_[i];
        *this = grown;
    }
    size_t size() const { return v_.size(); }
    Limb* data() { return v_.data(); }
    const Limb* data() const { return v_.data(); }
    Limb& operator[](size_t i) { return v_[i]; }
    Limb operator[](size_t i) const { return v_[i]; }

private:
    std::vector<Limb> v_;
};

Limbs fromBytes(NumberBytes number, size_t limbs) {
    Limbs r(limbs);
    for (size_t i = 0; i < number.size; ++i) {
        const size_t weight = number.size - 1 - i;
        if (weight / 8 < limbs) r[weight / 8] |= Limb(number.data[i]) << (8 * (weight % 8));
    }
    return r;
}

void toBytes(const Limbs& value, uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const size_t weight = length - 1 - i;
        out[i] = weight / 8 < value.size() ? uint8_t(value[weight / 8] >> (8 * (weight % 8))) : 0;
    }
}

size_t significantBits(const Limbs& a) {
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i]) return i * 64 + 64 - size_t(__builtin_clzll(a[i]));
    }
    return 0;
}

bool bit(const Limbs& a, size_t i) { return i / 64 < a.size() && (a[i / 64] >> (i % 64) & 1); }

// a <=> b over k limbs.
int compare(const Limb* a, const Limb* b, size_t k) {
    for (size_t i = k; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// a -= b over k limbs; returns the borrow.
Limb subtract(Limb* a, const Limb* b, size_t k) {
    Limb borrow = 0;
    for (size_t i = 0; i < k; ++i) {
        const Wide d = Wide(a[i]) - b[i] - borrow;
        a[i] = Limb(d);
        borrow = Limb(d >> 64) ? 1 : 0;
    }
    return borrow;
}

// a += b over k limbs; returns the carry.
Limb add(Limb* a, const Limb* b, size_t k) {
    Limb carry = 0;
    for (size_t i = 0; i < k; ++i) {
        const Wide s = Wide(a[i]) + b[i] + carry;
        a[i] = Limb(s);
        carry = Limb(s >> 64);
    }
    return carry;
}

// The full product of a (ka limbs) and b (kb limbs).
Limbs multiply(const Limbs& a, const Limbs& b) {
    Limbs r(a.size() + b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        Limb carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            const Wide t = Wide(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = Limb(t);
            carry = Limb(t >> 64);
        }
        r[i + b.size()] = carry;
    }
    return r;
}

// r = 2r + low mod m (low 0 or 1), for r < m; r and wideM (m) hold k + 1
// limbs, so the doubling cannot overflow.
void doubleModulo(Limbs& r, const Limbs& wideM, size_t k, Limb low) {
    Limb carry = low;
    for (size_t j = 0; j <= k; ++j) {
        const Limb next = r[j] >> 63;
        r[j] = r[j] << 1 | carry;
        carry = next;
    }
    if (compare(r.data(), wideM.data(), k + 1) >= 0) subtract(r.data(), wideM.data(), k + 1);
}

// a mod m, one bit at a time: only for set-up, never per operation. The
// result has m's limb count.
Limbs reduce(const Limbs& a, const Limbs& m) {
    const size_t k = m.size();
    Limbs r(k + 1), wideM(k + 1);
    for (size_t i = 0; i < k; ++i) wideM[i] = m[i];
    for (size_t i = significantBits(a); i-- > 0;) doubleModulo(r, wideM, k, bit(a, i) ? 1 : 0);
    r.resize(k);
    return r;
}

// One 192-bit column accumulator of the product-scanning kernels.
struct Column {
    Wide low = 0;
    Limb high = 0;

    void add(Limb x, Limb y) {
        const Wide product = Wide(x) * y;
        low += product;
        high += low < product ? 1 : 0;
    }
    // Takes the low limb off and shifts the rest down.
    Limb shift() {
        const Limb out = Limb(low);
        low = low >> 64 | Wide(high) << 64;
        high = 0;
        return out;
    }
};

// Montgomery multiplication, finely integrated product scanning: r = a b
// R^-1 mod m over k limbs, one column of a*b and q*m at a time, so partial
// sums stay in registers. K > 0 fixes the size at compile time so the
// compiler can unroll the loops for the common prime sizes. r may be a or b:
// r[i - k] is written only once no later column reads a or b below i - k + 1.
template <size_t K>
void montgomeryKernel(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inverse, size_t runtimeK, Limb* q) {
    const size_t k = K ? K : runtimeK;
    Column column;
    for (size_t i = 0; i < k; ++i) {
        for (size_t j = 0; j < i; ++j) {
            column.add(a[j], b[i - j]);
            column.add(q[j], m[i - j]);
        }
        column.add(a[i], b[0]);
        q[i] = Limb(column.low) * inverse;
        column.add(q[i], m[0]);
        column.shift();
    }
    for (size_t i = k; i < 2 * k; ++i) {
        for (size_t j = i - k + 1; j < k; ++j) {
            column.add(a[j], b[i - j]);
            column.add(q[j], m[i - j]);
        }
        q[i] = column.shift();
    }
    const Limb carry = Limb(column.low);
    Limb* result = q + k;
    if (carry || compare(result, m, k) >= 0) subtract(result, m, k);
    for (size_t j = 0; j < k; ++j) r[j] = result[j];
}

// The same for r = a a R^-1 mod m: the cross products a[j] a[i - j] of a
// column are summed once and the sum doubled.
template <size_t K>
void montgomerySquareKernel(Limb* r, const Limb* a, const Limb* m, Limb inverse, size_t runtimeK, Limb* q) {
    const size_t k = K ? K : runtimeK;
    Column column;
    for (size_t i = 0; i < 2 * k; ++i) {
        const size_t first = i < k ? 0 : i - k + 1;
        Column cross;
        for (size_t j = first; j < i - j; ++j) cross.add(a[j], a[i - j]);
        column.high += cross.high << 1 | Limb(cross.low >> 127);
        cross.low <<= 1;
        column.low += cross.low;
        column.high += column.low < cross.low ? 1 : 0;
        if (i % 2 == 0) column.add(a[i / 2], a[i / 2]);
        for (size_t j = first; j < k && j < i; ++j) column.add(q[j], m[i - j]);
        if (i < k) {
            q[i] = Limb(column.low) * inverse;
            column.add(q[i], m[0]);
            column.shift();
        } else {
            q[i] = column.shift();
        }
    }
    const Limb carry = Limb(column.low);
    Limb* result = q + k;
    if (carry || compare(result, m, k) >= 0) subtract(result, m, k);
    for (size_t j = 0; j < k; ++j) r[j] = result[j];
}

using KernelFn = void (*)(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inverse, size_t k, Limb* t);
using SquareFn = void (*)(Limb* r, const Limb* a, const Limb* m, Limb inverse, size_t k, Limb* t);

// The multiplication and squaring kernels of one size.
struct Kernels {
    KernelFn multiply;
    SquareFn square;
};

template <size_t K>
constexpr Kernels kernelsOf = {montgomeryKernel<K>, montgomerySquareKernel<K>};

Kernels kernelsFor(size_t k) {
    switch (k) {
    case 8: return kernelsOf<8>;
    case 12: return kernelsOf<12>;
    case 16: return kernelsOf<16>;
    case 24: return kernelsOf<24>;
    case 32: return kernelsOf<32>;
    default: return kernelsOf<0>;
    }
}

// Arithmetic modulo one odd number m of k limbs in Montgomery form (R = 2^(64k)).
struct Montgomery {
    Limbs m;
    size_t k = 0;
    Limb inverse = 0;  // -m^-1 mod 2^64
    Limbs r2;          // R^2 mod m
    Limbs r3;          // R^3 mod m
    Kernels kernels{};

    void init(const Limbs& modulus) {
        m = modulus;
        k = m.size();
        kernels = kernelsFor(k);
        // Newton's iteration for m^-1 mod 2^64 (m odd): each step doubles
        // the correct low bits, starting from 3 bits.
        Limb x = m[0];
        for (int i = 0; i < 5; ++i) x *= 2 - m[0] * x;
        inverse = Limb(0) - x;
        // R^2 mod m by doubling R mod m 64k times.
        Limbs r(k + 1), wideM(k + 1);
        for (size_t i = 0; i < k; ++i) wideM[i] = m[i];
        r[0] = 1;
        for (size_t i = 0; i < 128 * k; ++i) doubleModulo(r, wideM, k, 0);
        r.resize(k);
        r2 = r;
        r3 = Limbs(k);
        Limbs scratch(2 * k);
        multiply(r3.data(), r2.data(), r2.data(), scratch.data());
    }

    // r = a * b * R^-1 mod m (a, b < m); r may be a or b. t has 2k limbs.
    void multiply(Limb* r, const Limb* a, const Limb* b, Limb* t) const {
        kernels.multiply(r, a, b, m.data(), inverse, k, t);
    }

    // r = a a R^-1 mod m.
    void square(Limb* r, const Limb* a, Limb* t) const { kernels.square(r, a, m.data(), inverse, k, t); }

    // r = a * R^-1 mod m for a wide a of up to 2k limbs below m * R.
    void reduceWide(Limb* r, const Limbs& a) const {
        Limbs t(2 * k + 1);
        for (size_t i = 0; i < a.size() && i < 2 * k; ++i) t[i] = a[i];
        for (size_t i = 0; i < k; ++i) {
            const Limb q = t[i] * inverse;
            Limb carry = 0;
            for (size_t j = 0; j < k; ++j) {
                const Wide s = Wide(q) * m[j] + t[i + j] + carry;
                t[i + j] = Limb(s);
                carry = Limb(s >> 64);
            }
            for (size_t j = i + k; carry && j <= 2 * k; ++j) {
                const Wide s = Wide(t[j]) + carry;
                t[j] = Limb(s);
                carry = Limb(s >> 64);
            }
        }
        if (t[2 * k] || compare(t.data() + k, m.data(), k) >= 0) subtract(t.data() + k, m.data(), k);
        std::memcpy(r, t.data() + k, k * sizeof(Limb));
    }

    // a (wide, below m * R) into Montgomery form: a * R mod m.
    Limbs enter(const Limbs& a) const {
        Limbs r(k), scratch(2 * k);
        reduceWide(r.data(), a);
        multiply(r.data(), r.data(), r3.data(), scratch.data());
        return r;
    }

    // base ^ exponent in Montgomery form, for a base in Montgomery form;
    // fixed windows of 5 bits, one table of 32 powers.
    Limbs power(const Limbs& base, const Limbs& exponent) const {
        constexpr int WINDOW = 5;
        Limbs table(k << WINDOW), scratch(2 * k), acc(k);
        // table[0] = R mod m (one in Montgomery form), table[i] = base^i.
        Limbs one(k);
        one[0] = 1;
        multiply(table.data(), r2.data(), one.data(), scratch.data());
        std::memcpy(table.data() + k, base.data(), k * sizeof(Limb));
        for (size_t i = 2; i < (size_t(1) << WINDOW); ++i)
            multiply(table.data() + i * k, table.data() + (i - 1) * k, base.data(), scratch.data());

        std::memcpy(acc.data(), table.data(), k * sizeof(Limb));
        const size_t bits = significantBits(exponent);
        const size_t windows = (bits + WINDOW - 1) / WINDOW;
        for (size_t w = windows; w-- > 0;) {
            for (int s = 0; s < WINDOW; ++s) square(acc.data(), acc.data(), scratch.data());
            size_t index = 0;
            for (int b = WINDOW - 1; b >= 0; --b) index = index << 1 | (bit(exponent, w * WINDOW + size_t(b)) ? 1 : 0);
            if (index) multiply(acc.data(), acc.data(), table.data() + index * k, scratch.data());
        }
        return acc;
    }

    // Montgomery form back to the plain number.
    Limbs leave(const Limbs& a) const {
        Limbs r(k), one(k), scratch(2 * k);
        one[0] = 1;
        multiply(r.data(), a.data(), one.data(), scratch.data());
        return r;
    }
};

size_t limbsFor(size_t bytes) { return (bytes + 7) / 8; }

// Big-endian bytes without leading zeros.
size_t trimmedSize(const Limbs& a) { return (significantBits(a) + 7) / 8; }

bool isZero(const Limbs& a) { return significantBits(a) == 0; }
bool isOne(const Limbs& a) { return significantBits(a) == 1; }

// A number in the limbs its bytes take, at least one.
Limbs numberOf(NumberBytes number) { return fromBytes(number, std::max<size_t>(limbsFor(number.size), 1)); }

}  // namespace

struct RsaPrivateKey::Impl {
    Limbs n, e;
    size_t nBytes = 0;
    size_t k = 0;  // limbs of each prime's arithmetic
    Limbs p, q, dp, dq, u;
    Montgomery modP, modQ;
};

RsaPrivateKey::RsaPrivateKey() = default;
RsaPrivateKey::~RsaPrivateKey() = default;

void RsaPrivateKey::clear() { impl_.reset(); }
bool RsaPrivateKey::empty() const { return !impl_; }
int RsaPrivateKey::modulusBytes() const { return impl_ ? int(impl_->nBytes) : 0; }
size_t RsaPrivateKey::modulusSize() const { return impl_ ? impl_->nBytes : 0; }
size_t RsaPrivateKey::exponentSize() const { return impl_ ? trimmedSize(impl_->e) : 0; }
void RsaPrivateKey::modulus(uint8_t* out) const { toBytes(impl_->n, out, modulusSize()); }
void RsaPrivateKey::exponent(uint8_t* out) const { toBytes(impl_->e, out, exponentSize()); }

bool RsaPrivateKey::set(NumberBytes n, NumberBytes e, NumberBytes d, NumberBytes p, NumberBytes q, NumberBytes u) {
    clear();
    auto key = std::make_unique<Impl>();
    if (n.size > RSA_PRIVATE_BYTES_MAX) return false;
    const size_t nLimbs = limbsFor(n.size);
    key->n = fromBytes(n, nLimbs);
    key->nBytes = trimmedSize(key->n);
    key->e = numberOf(e);
    const size_t k = std::max(limbsFor(p.size), limbsFor(q.size));
    if (k == 0 || key->nBytes == 0) return false;
    key->k = k;
    key->p = fromBytes(p, k);
    key->q = fromBytes(q, k);
    if (!(key->p[0] & 1) || !(key->q[0] & 1) || significantBits(key->p) < 2 || significantBits(key->q) < 2)
        return false;

    // n must be p * q exactly.
    Limbs product = multiply(key->p, key->q);
    Limbs wideN = fromBytes(n, product.size());
    if (significantBits(key->n) > product.size() * 64 || compare(product.data(), wideN.data(), product.size()) != 0)
        return false;

    Limbs dLimbs = numberOf(d);
    if (isZero(dLimbs)) return false;
    Limbs pMinus1 = key->p, qMinus1 = key->q;
    pMinus1[0] -= 1;  // odd, so no borrow
    qMinus1[0] -= 1;
    key->dp = reduce(dLimbs, pMinus1);
    key->dq = reduce(dLimbs, qMinus1);
    // d must undo e: e d = 1 modulo p - 1 and modulo q - 1, or the key
    // would answer with garbage.
    if (!isOne(reduce(multiply(key->dp, key->e), pMinus1)) || !isOne(reduce(multiply(key->dq, key->e), qMinus1)))
        return false;
    key->u = reduce(numberOf(u), key->q);
    if (isZero(key->u)) return false;

    key->modP.init(key->p);
    key->modQ.init(key->q);

    // u * p = 1 mod q, checked in Montgomery form: (uR)(pR)R^-1 = upR.
    {
        Limbs uq = key->modQ.enter(key->u), pq = key->modQ.enter(key->p), scratch(2 * k), check(k);
        key->modQ.multiply(check.data(), uq.data(), pq.data(), scratch.data());
        if (!isOne(key->modQ.leave(check))) return false;
    }
    impl_ = std::move(key);
    return true;
}

bool RsaPrivateKey::decrypt(const uint8_t* in, uint8_t* out) const {
    if (!impl_) return false;
    const Impl& key = *impl_;
    const size_t k = key.k;
    Limbs c = fromBytes({in, key.nBytes}, 2 * k);
    {
        Limbs wideN(2 * k);
        for (size_t i = 0; i < key.n.size() && i < 2 * k; ++i) wideN[i] = key.n[i];
        if (compare(c.data(), wideN.data(), 2 * k) >= 0) return false;
    }

    // m1 = c^dp mod p, m2 = c^dq mod q.
    Limbs m1 = key.modP.leave(key.modP.power(key.modP.enter(c), key.dp));
    Limbs m2q = key.modQ.power(key.modQ.enter(c), key.dq);  // Montgomery form mod q

    // h = u (m2 - m1) mod q: the difference in Montgomery form times the
    // plain u leaves the form.
    Limbs m1q = key.modQ.enter(m1);
    Limbs diff = m2q;
    if (subtract(diff.data(), m1q.data(), k)) add(diff.data(), key.q.data(), k);
    Limbs h(k), scratch(2 * k);
    key.modQ.multiply(h.data(), diff.data(), key.u.data(), scratch.data());

    // m = m1 + h p.
    Limbs m = multiply(h, key.p);
    Limbs wideM1(m.size());
    for (size_t i = 0; i < k; ++i) wideM1[i] = m1[i];
    add(m.data(), wideM1.data(), m.size());
    toBytes(m, out, key.nBytes);
    return true;
}

int pkcs1Type2Payload(const uint8_t* block, size_t length) {
    if (length < 11 || block[0] != 0 || block[1] != 2) return -1;
    size_t i = 2;
    while (i < length && block[i] != 0) ++i;
    if (i >= length || i < 10) return -1;
    return int(i + 1);
}

}  // namespace crypto
