// Decimal rounding of floats exactly as Python's round(x, ndigits) does it.
#pragma once

namespace zh {

// round(x, ndigits) of a Python float: the decimal with `ndigits` places
// nearest to the exact binary value of x, an exact tie going to the even last
// digit (round(0.03125, 4) == 0.0312, round(2.675, 2) == 2.67 because 2.675 is
// stored just below the half). NaN and infinities come back unchanged; the
// sign of a result that rounds to zero is kept, as in Python.
double round_decimal(double x, int ndigits);

}  // namespace zh
