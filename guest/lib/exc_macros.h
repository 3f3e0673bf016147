/* Building blocks of raw exception handlers (assembly only). Both expect $k0
 * to point at the handler's record and use $k1 as scratch. */

/* Store COP0 register `cpr` (e.g. $13) at offset(k0). */
.macro cop0_to_rec cpr, offset
	mfc0	$k1, \cpr
	nop
	sw	$k1, \offset($k0)
.endm

/* Add one to the word at offset(k0). */
.macro rec_count offset
	lw	$k1, \offset($k0)
	nop
	addiu	$k1, $k1, 1
	sw	$k1, \offset($k0)
.endm
