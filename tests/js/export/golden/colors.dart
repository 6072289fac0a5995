import 'package:flutter/material.dart';

// Static constants from the "dark" theme, for direct references.
abstract class VColors {
  static const Color surface = Color(0xFF101010);
  static const Color brand = Color(0xFF1ECC7A);
  static const Color muted = Color(0xFFAABBCC);

  // Context-aware access — use in widgets for proper light/dark support.
  static VColorsTheme of(BuildContext context) => VColorsTheme.of(context);
}

// ThemeExtension — register in ThemeData to enable runtime theming.
class VColorsTheme extends ThemeExtension<VColorsTheme> {
  final Color surface;
  final Color brand;
  final Color muted;

  const VColorsTheme({
    required this.surface,
    required this.brand,
    required this.muted,
  });

  static const dark = VColorsTheme(
    surface: Color(0xFF101010),
    brand: Color(0xFF1ECC7A),
    muted: Color(0xFFAABBCC),
  );

  static const light = VColorsTheme(
    surface: Color(0xFFFAFAFA),
    brand: Color(0x805B8AF5),
    muted: Color(0xFFAABBCC),
  );

  static VColorsTheme of(BuildContext context) =>
      Theme.of(context).extension<VColorsTheme>() ?? dark;

  @override
  VColorsTheme copyWith({
    Color? surface,
    Color? brand,
    Color? muted,
  }) {
    return VColorsTheme(
      surface: surface ?? this.surface,
      brand: brand ?? this.brand,
      muted: muted ?? this.muted,
    );
  }

  @override
  VColorsTheme lerp(VColorsTheme? other, double t) {
    if (other == null) return this;
    return VColorsTheme(
      surface: Color.lerp(surface, other.surface, t)!,
      brand: Color.lerp(brand, other.brand, t)!,
      muted: Color.lerp(muted, other.muted, t)!,
    );
  }
}
