/* The engine's banks the processor registers (brisant_data.cpp), built from the
   authored instruments by the build. */
    .section .rodata
    .balign 16
    .global norvak_bank_concert_grand
norvak_bank_concert_grand:
    .incbin NORVAK_BANK_CONCERT_GRAND
    .global norvak_bank_medium_grand
norvak_bank_medium_grand:
    .incbin NORVAK_BANK_MEDIUM_GRAND
    .global norvak_bank_upright
norvak_bank_upright:
    .incbin NORVAK_BANK_UPRIGHT
    .global norvak_bank_end
norvak_bank_end:
    .section .note.GNU-stack,"",@progbits
