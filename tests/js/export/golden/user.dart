class User {
  User();

  User copyWith() {
    return User();
  }

  factory User.fromJson(Map<String, dynamic> json) {
    return User();
  }

  Map<String, dynamic> toJson() {
    return {};
  }

  static List<User> fromJsonList(List<dynamic> json) {
    return json.map((item) => User.fromJson(item)).toList();
  }
}
