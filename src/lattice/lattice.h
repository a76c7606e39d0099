// Counting and listing the hits of whole period blocks by lattice points.
//
// K = r + j T, T = 1.5 * 10^9, r one of the period's 567,168 candidate
// offsets. For every such K (r >= 541) the first nine digits of F(K) are p
// exactly when w = frac(c_r + j beta) lies in I_p = [frac log10 p,
// frac log10 (p + 1)), where c_r = frac(r log10 phi - log10 sqrt 5) and
// beta = frac(T log10 phi): one rotation for every residue. So a hit of
// residue r with digits p is a point of (0, c_r) + Lambda in the rectangle
// [J0, J1) x I_p, Lambda = {(j, j beta - m)} being a lattice of determinant 1.
//
// Two consecutive convergents q_k, q_(k+1) of beta give a basis of Lambda
// whose second coordinates theta = q beta - p are tiny. Every phase X then
// reduces to X = s beta + t (mod 1) with s in (-(q_k + q_(k+1)), 0] and t
// between the two thetas. Reducing each interval's left end by its own s
// moves all 9! rectangles (or pieces of them) into one narrow window of
// phases near 0; reducing each c_r the same way, the points of residue r in
// that window are a handful of lattice points, found by walking a small box
// of basis coordinates. What is left is counting points in rectangles,
// offline: the points whose j lies inside every rectangle's j-range count by
// the depth of the rectangles' phase intervals at their phase, the others,
// near the two ends of j, by a sweep over the rectangles' shifts with a
// Fenwick tree. A listing reports the points instead of counting them.
//
// Every point that lies within the error bound of a rectangle's phase end
// (a few units of 2^-100 or less) is decided by MPFR.
#pragma once

#include "delivery.h"
#include "origin.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace torvane::detail {

// The hits with K = r + j T for firstBlock <= j < endBlock, counted on
// `threads` threads (at most 64: past them a count gains nothing
// measurable). endBlock * T <= 2^64, so that every such K is a 64-bit one;
// with an origin (origin.h) the K are origin.base + r + j T, j as before.
// poll(share done) is called between the count's steps and while the
// calling thread waits; nothing when it returns false, the count stopped.
std::optional<uint64_t> CountBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                                             const CountPoll& poll = {}, const Origin& origin = ZeroOrigin(),
                                             class LatticeShare* share = nullptr);

// What a run of counts may share, kept by their caller from one count to
// the next (the n-th hit's, which count ranges side by side, each of a basis
// of its own): the arrangements' lower ends and the residues' phases of one
// origin before their reduction, some 15 MB, made by the first count that
// takes them and read by the later ones. One count at a time.
class LatticeShare {
public:
    LatticeShare();
    ~LatticeShare();
    LatticeShare(const LatticeShare&) = delete;
    LatticeShare& operator=(const LatticeShare&) = delete;

    struct Parts; // lattice_count_index.h
    std::unique_ptr<Parts> parts;
};

// Hands the same hits to deliver in increasing K, a piece of a few thousand
// blocks at a time: one thread computes the next piece on all the workers
// while the calling thread hands the last one's hits on, so that at most two
// pieces are ever held (pipeline.h), some 50 MB. poll() is called between
// pieces and while the calling thread waits. Either returning false stops
// the listing; returns true when every block was listed.
// With an origin the hits' K are handed on as K - origin.base.
bool ListBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const HitDelivery& deliver,
                         const ListPoll& poll, const Origin& origin = ZeroOrigin());

} // namespace torvane::detail
