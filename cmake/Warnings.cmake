# Float rules: no contraction into fused multiply-adds, never fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
