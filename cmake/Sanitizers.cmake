# Applies VANTOREL_SANITIZE to everything built after this point. -ffast-math is never used: the
# code relies on NaN comparisons and NaN detection.
if(VANTOREL_SANITIZE)
  list(JOIN VANTOREL_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${sanitizers})
endif()
