/*
 * Plain value types for points, sizes and rectangles in doubles, with member-wise equality and
 * helpers named in the CoreGraphics style; every field starts at zero, so CGRectZero is just a
 * default-built rectangle.
 */
#pragma once

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0, y = 0;
    bool operator==(const CGPoint&) const = default;
};
struct CGSize {
    CGFloat width = 0, height = 0;
    bool operator==(const CGSize&) const = default;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}
inline CGFloat CGRectGetWidth(const CGRect& rect) {
    return rect.size.width;
}
inline CGFloat CGRectGetHeight(const CGRect& rect) {
    return rect.size.height;
}
inline constexpr CGRect CGRectZero{};
